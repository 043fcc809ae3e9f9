#!/usr/bin/perl
# SPDX-License-Identifier: MIT
# Stands in the service for process_memory_report (PROCESS_MEMORY_REPORT):
# runs it with its output on a pipe of one page, which a report of more than
# a page fills; while the program waits on that pipe, writes its seccomp
# mode and filter count, and this process's, to standard error (the
# journal): "held.pl: program Seccomp MODE filters N parent M in pipe_write"
# (where the program waits: pipe_write or anon_pipe_write, as it is held). Then passes
# the report on and exits as the program did.
use strict;
use warnings;

my $program = '/usr/bin/process_memory_report';
pipe(my $from, my $to) or die "held.pl: pipe: $!\n";
fcntl($to, 1031, 4096) or die "held.pl: F_SETPIPE_SZ: $!\n";  # 1031: F_SETPIPE_SZ
my $pid = fork() // die "held.pl: fork: $!\n";
if ($pid == 0) {
    close $from;
    open(STDOUT, '>&', $to) or exit 127;
    close $to;
    exec { $program } $program or exit 127;
}
close $to;

sub field {
    my ($file, $name) = @_;
    open(my $status, '<', $file) or return '?';
    while (<$status>) {
        return $1 if /^\Q$name\E:\s*(\S+)/;
    }
    return '?';
}
# Blocked in the write once the page is full (pipe_write; anon_pipe_write
# on newer kernels).
my $where = '';
for (my $waits = 0; $waits < 20000 && $where !~ /pipe_write$/; $waits++) {
    select(undef, undef, undef, 0.001);
    open(my $wchan, '<', "/proc/$pid/wchan") or last;
    $where = <$wchan> // '';
}
printf STDERR "held.pl: program Seccomp %s filters %s parent %s in %s\n",
    field("/proc/$pid/status", 'Seccomp'), field("/proc/$pid/status", 'Seccomp_filters'),
    field('/proc/self/status', 'Seccomp_filters'), $where || '?';
while (sysread($from, my $chunk, 65536)) {
    print $chunk;
}
waitpid($pid, 0);
exit($? & 127 ? 128 + ($? & 127) : $? >> 8);
