#pragma once

// Exact powers of ten: every one up to 10^22 is a double without rounding, so
// an integer below 2^53 divided or multiplied by one of them is one correctly
// rounded operation, the same double strtod gives for those digits. The fast
// number readers of peak lists, JCAMP-DX values and the index build's
// accurate m/z texts use it.
inline constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr int kMaxExactPow10 = 22;
