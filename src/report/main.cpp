// SPDX-License-Identifier: MIT
#include "report/report.hpp"

// Arguments and environment are ignored: the report has no options.
int main()
{
    return run_report();
}
