/*
 * Defines the cancel flag, of a type signal handlers may write.
 */
#include "core/progress_sink.h"

volatile std::sig_atomic_t g_bCancelRequested = 0;
