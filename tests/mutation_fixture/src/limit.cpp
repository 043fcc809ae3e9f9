// SPDX-License-Identifier: MIT
bool below_limit(int n)
{
    return n < 10;
}
