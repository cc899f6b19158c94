#pragma once
// What the program keeps of a session when it ends: the normal exit and the
// end of the Windows session both save it. GUI thread.

// Writes the last data file (empty when no data is loaded), the last project
// and the password to the settings store.
void APP_SaveSession();
