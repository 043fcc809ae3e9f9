// SPDX-License-Identifier: MIT
// Checks below_limit far from its limit only: a mutant of the limit survives.
bool below_limit(int n);

int main()
{
    return below_limit(3) && !below_limit(20) ? 0 : 1;
}
