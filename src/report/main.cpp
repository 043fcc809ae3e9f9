// SPDX-License-Identifier: MIT
#include "confinement/confinement.hpp"
#include "report/report.hpp"

// Arguments and environment are ignored: the report has no options. The
// process is confined before it opens anything; when confinement fails to
// install, it exits 1 without reading /proc.
int main()
{
    if (!confine_process()) {
        return 1;
    }
    return run_report();
}
