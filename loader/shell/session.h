#pragma once
// What the program keeps of a session when it ends: the normal exit and the
// end of the Windows session both save it. GUI thread.

// Writes the last data file (empty when no data is loaded), the last project
// and the password to the settings store. A password that the settings file
// could not keep leaves the stored one as it is (the user was told when it
// was set); a last project refused at start-up stays the last project while
// no other one became current.
void APP_SaveSession();
