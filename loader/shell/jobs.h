#pragma once
// The two jobs the shell composes from the target operations.

// Compares the target's CRC with the CRC of the loaded data. With `show`,
// the notice "Success" or "Failed" titled "Verify CRC" (silent during a
// command list). 0 success, 1 failure; a failure is not an error report,
// but with `show` in an unattended list it is logged and fails the run.
int APP_VerifyChecksum(int show);

// Clear, program, make valid and verify checksum, stopping at the first
// step that fails; then the notice "Job succeed " or "Job failed" titled
// "Auto". 0 when every step succeeded, else 1.
int APP_Auto();
