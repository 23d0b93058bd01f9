// A long list goes into its model a slice at a time between turns of the main loop, so redraws
// and input are not held up.
#pragma once

#include <glib.h>

struct FillSlice {
    gint64 time_us;                // a slice ends after this time,
    int max_rows;                  // or after this many rows,
    int rows_between_clock_reads;  // the clock read every so many rows
};

// The slice of every list fill (the clean-up tree, the packages list).
inline constexpr FillSlice kFillSlice{8000, 400, 16};
