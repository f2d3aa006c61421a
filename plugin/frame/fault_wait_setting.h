// The wait for a lost master or chunk server as the environment may shorten it: test runs set
// DOLMEN_FAULT_WAIT_MS to "first pause,longest pause,bound" (milliseconds) so that a fault
// that never heals ends a test in seconds. Nothing else sets it.
#pragma once

namespace dolmen {

void ApplyFaultWaitSetting();

}  // namespace dolmen
