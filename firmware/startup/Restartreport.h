// The line that tells, after a warm start, where and why the firmware restarted.
#pragma once

extern "C" void Restart_Report(void);
