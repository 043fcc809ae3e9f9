# SPDX-License-Identifier: MIT
# The fuzz targets: fuzz_<name>.cpp, each with its seed corpus in corpus/<name>.
set(PMR_FUZZ_TARGETS memory_rollup cgroup status comm stat line)
