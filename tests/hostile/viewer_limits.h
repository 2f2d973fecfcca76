#pragma once

// A healthy viewer holds about 100 MiB (most of it the driver); a picture that sneaked past the
// size checks would need gigabytes. The sanitizers' shadow memory and quarantine add their own.
#ifdef SANITIZED_BUILD
constexpr long kPeakLimitKiB = 1024 * 1024;
#else
constexpr long kPeakLimitKiB = 400 * 1024;
#endif
