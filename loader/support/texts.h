/*
 * Declares each message as an inline constexpr character array, so every file that includes the
 * header uses one shared object without a separate definition. Texts holding % conversions are
 * printf-style templates, and the caller's arguments must match them in number, type and order. A
 * plain text and its fuller forms, such as TXT_CHECK_BLANK and its _FAILED_LINE and _SUCCEED_LINE
 * forms, each spell out the shared wording rather than building on one another. The texts are
 * mostly in name order, with a few placed beside a related one.
 */
#pragma once
// The system's own words: every text the loader shows or logs that its
// users and their tools know by heart, verbatim, spelling included ("Connnection",
// "occured", "to long", "Programm"): launch configurations, scripts and
// people read them back, so they never change. Texts with a line end are
// log lines.

inline constexpr char TXT_ALL_BYTES_VERIFIED[] = "All bytes verified";
// Differs from TXT_ALL_BYTES_VERIFIED only by the word "program"; the two are separate texts.
inline constexpr char TXT_ALL_PROGRAM_BYTES_VERIFIED[] = "All program bytes verified";
inline constexpr char TXT_APPLICATION_HAS_BEEN_STARTED[] = "Application has been started";
// Ends in CR LF, as every text whose name ends in _LINE does.
inline constexpr char TXT_APPLICATION_LOG_STARTED_LINE[] = "Application Log started\r\n";
inline constexpr char TXT_AREAS_OVERLAP[] = "Areas overlap";
inline constexpr char TXT_CHECKSUM_ERROR[] = "Checksum error !";
// Takes two unsigned arguments, expected then found, each printed in uppercase hex with at least
// two digits; the \n splits it into two lines.
inline constexpr char TXT_CHECKSUM_ERROR_EXPECTED_FOUND[] =
    "Checksum error !\nExpected: 0x%.2X, found: 0x%.2X";
inline constexpr char TXT_CHECK_BLANK[] = "Check blank";
inline constexpr char TXT_CHECK_BLANK_FAILED_LINE[] = "Check blank failed\r\n";
inline constexpr char TXT_CHECK_BLANK_SUCCEED_LINE[] = "Check blank succeed\r\n";
inline constexpr char TXT_CLEAR_TARGET[] = "Clear target";
inline constexpr char TXT_CLEAR_TARGET_FAILED_LINE[] = "Clear target failed\r\n";
inline constexpr char TXT_CLEAR_TARGET_SUCCEED_LINE[] = "Clear target succeed\r\n";
// The four CMDLINE_ texts begin with a function name and a colon as part of their wording.
inline constexpr char TXT_CMDLINE_MISSING_HEX_VALUE[] = "CMDLINE_GetHexValue: Missing value";
inline constexpr char TXT_CMDLINE_MISSING_STRING[] = "CMDLINE_GetString: Missing string";
inline constexpr char TXT_CMDLINE_NOT_A_DECIMAL_VALUE[] = "CMDLINE_GetDecValue: Not a decimal value";
inline constexpr char TXT_CMDLINE_STRING_TO_LONG[] = "CMDLINE_GetString: String to long";
inline constexpr char TXT_CONNECTED_WITH_TARGET_LINE[] = "Connected with target\r\n";
inline constexpr char TXT_CONNNECTION_TO_TARGET_LOST_LINE[] = "Connnection to target lost\r\n";
inline constexpr char TXT_COULD_NOT_ALLOC_BUFFER_FOR_FILENAME[] = "Could not alloc buffer for filename.";
inline constexpr char TXT_COULD_NOT_CONNECT_TO_TARGET[] = "Could not connect to target";
inline constexpr char TXT_COULD_NOT_EXECUTE_COMMAND[] = "Could not execute command";
// %s takes the file's path, shown in brackets on the first line.
inline constexpr char TXT_COULD_NOT_OPEN_FILE_FAILED_TO_READ_DATA[] =
    "Could not open file [%s]\nFailed to read data!";
inline constexpr char TXT_COULD_NOT_READ_FILE[] = "Could not read file.";
inline constexpr char TXT_COULD_NOT_READ_FILE_OUT_OF_MEMORY[] = "Could not read file. Out of memory.";
inline constexpr char TXT_COULD_NOT_SAVE_FILE_FAILED_TO_WRITE_DATA[] =
    "Could not save file [%s]\nFailed to write data!";
// The detail after the line break fills %s; TXT_COULD_NOT_WRITE_FILE_READ_ONLY and _REASON use the
// same two-line form.
inline constexpr char TXT_COULD_NOT_WRITE_FILE_ACCESS_DENIED[] = "Could not write file. Access denied.\n%s";
inline constexpr char TXT_COULD_NOT_WRITE_FILE_INVALID_FILENAME[] = "Could not write file. Invalid filename.";
inline constexpr char TXT_COULD_NOT_WRITE_FILE_OUT_OF_MEMORY[] = "Could not write file. Out of memory.";
inline constexpr char TXT_COULD_NOT_WRITE_FILE_READ_ONLY[] =
    "Could not write file. File has read only attribute.\n%s";
inline constexpr char TXT_COULD_NOT_WRITE_FILE_REASON[] = "Could not write file.\n%s";
// %X prints an unsigned value in uppercase hex with no 0x and no padding, unlike
// TXT_READ_BACK_FROM_TO, which writes 0x before each value.
inline constexpr char TXT_CRC_OF_LOADED_FILE_LINE[] = "CRC of loaded file: %X\r\n";
// One of two wordings of the address-order rule; TXT_END_ADDRESS_MUST_BE_ABOVE_START is the other,
// and each is kept as it stands.
inline constexpr char TXT_END_ADDRESS_BELOW_START[] = "End Address < Start Address!";
// Placed beside the address-order texts rather than in name order.
inline constexpr char TXT_SEPARATOR_HAS_TO_BE_DASH[] = "Separator has to be -";
inline constexpr char TXT_END_ADDRESS_MUST_BE_ABOVE_START[] = "End address must be > start address!";
inline constexpr char TXT_END_THE_APPLICATION[] = "End the application";
inline constexpr char TXT_ERROR_DURING_JOB_LINE[] = "Error during job\r\n";
// The first %X is the error value and the second the address, in that order.
inline constexpr char TXT_ERROR_OCCURED_ON_ADDRESS[] = "Error occured: %X on address %X";
// Takes the block's address as one uppercase hex value.
inline constexpr char TXT_NO_ACKNOWLEDGE_FOR_BLOCK_AT[] = "The target did not acknowledge the block at %X";
inline constexpr char TXT_ERROR_WRITING_FILE[] = "Error writing file.";
inline constexpr char TXT_EXPECTED_CR_OR_LF[] = "Expected CR or LF";
inline constexpr char TXT_EXPECTED_HEX_CHARACTER[] = "Expected Hex character : 0..9, A..F";
// %.8X zero-pads the byte count to eight uppercase hex digits; for example, 4096 prints as
// 00001000.
inline constexpr char TXT_FAILED_TO_ALLOCATE[] = "Failed to allocate 0x%.8X bytes of memory!";
inline constexpr char TXT_FAILED_TO_CREATED_STATUS_BAR[] = "Failed to created Status bar";
inline constexpr char TXT_FILE_COULD_NOT_BE_OPENED[] = "File could not be opened";
inline constexpr char TXT_FILE_OPENED_LINE[] = "File opened: %s\r\n";
inline constexpr char TXT_FILE_SAVE[] = "File save";
inline constexpr char TXT_GET_CRC[] = "Get CRC";
// The leading tabs are part of the text, and their count differs between help texts: two here and
// for CLEAR and COM, one for BAUDRATE and CHECKBLANK.
inline constexpr char TXT_HELP_AUTO[] = "\t\tClear, Programm, Verify and MakeValid";
inline constexpr char TXT_HELP_BAUDRATE[] = "\t<BAUDRATE> Set baudrate";
inline constexpr char TXT_HELP_CHECKBLANK[] = "\tChecks if target memory is blank";
inline constexpr char TXT_HELP_CLEAR[] = "\t\tClear target";
inline constexpr char TXT_HELP_COM[] = "\t\t<PORT> Set COM-port";
inline constexpr char TXT_ILLEGAL_BAUDRATE[] = "Illegal baudrate!";
inline constexpr char TXT_ILLEGAL_BAUDRATE_RESET[] = "Illegal baudrate! Baudrate has been reset to 9600";
inline constexpr char TXT_ILLEGAL_COM_PORT[] = "Illegal COM port!";
inline constexpr char TXT_ILLEGAL_COM_SETTINGS_RESET_TO_DEFAULTS[] =
    "Illegal COM settings! Reset to defaults.";
inline constexpr char TXT_JOB_FAILED[] = "Job failed";
// The dialog form of the lost-target notice; the _LINE form below keeps only its first clause.
inline constexpr char TXT_TARGET_LOST_DURING_AUTO[] =
    "The target was lost during Auto: its checksum proves nothing";
inline constexpr char TXT_TARGET_LOST_DURING_AUTO_LINE[] = "The target was lost during Auto\r\n";
inline constexpr char TXT_JOB_HAS_BEEN_CANCELLED_LINE[] = "Job has been cancelled\r\n";
// Ends with a space, so text appended directly after it stays separated.
inline constexpr char TXT_JOB_SUCCEED[] = "Job succeed ";
inline constexpr char TXT_MAKE_VALID[] = "Make valid";
inline constexpr char TXT_MAKE_VALID_SUCCEED_LINE[] = "Make valid succeed\r\n";
inline constexpr char TXT_MALLOC_PROBLEM[] = "malloc Problem";
// Differs from TXT_MALLOC_PROBLEM only by its capital M; the two are separate texts.
inline constexpr char TXT_MALLOC_PROBLEM_MOT[] = "Malloc problem";
inline constexpr char TXT_NOTHING_TO_RELOCATE[] = "Nothing to relocate";
inline constexpr char TXT_NOTHING_TO_SAVE[] = "Nothing to save";
inline constexpr char TXT_NOT_A_HEX_FILE[] = "Not a hex file";
inline constexpr char TXT_NOT_A_HEX_VALUE[] = "Not a hex value";
inline constexpr char TXT_NOT_A_MOT_FILE[] = "Not a mot file";
inline constexpr char TXT_NOT_A_VALID_HEX_VALUE[] = "Not a valid hex value !";
inline constexpr char TXT_NOT_CONNECTED[] = "Not connected";
inline constexpr char TXT_NO_COM_PORTS_FOUND_IN_SYSTEM[] = "No COM ports found in system!";
inline constexpr char TXT_NO_PROJECT_FILE_OPENED[] = "No project file opened.";
// %d expects a signed int count.
inline constexpr char TXT_NUMBER_OF_BYTES_LINE[] = "Number of bytes: %d\r\n";
inline constexpr char TXT_OPEN_FILE_SELECT_DIALOG[] = "Open file select dialog";
inline constexpr char TXT_PASSWORD_COMPARISON_FAILED[] = "Password comparison failed";
inline constexpr char TXT_PASSWORD_COMPARISON_FAILED_LINE[] = "Password comparison failed\r\n";
inline constexpr char TXT_PASSWORD_TO_LONG[] = "Password to long";
inline constexpr char TXT_PORT_NOT_AVAILABLE[] = "Port not available";
inline constexpr char TXT_PROGRAMMING_TARGET[] = "Programming target";
inline constexpr char TXT_PROGRAMMING_TARGET_FAILED_LINE[] = "Programming target failed\r\n";
inline constexpr char TXT_PROGRAMMING_TARGET_SUCCEED_LINE[] = "Programming target succeed\r\n";
inline constexpr char TXT_RANGE_OF_FILE_LINE[] = "Range of file: %X - %X\r\n";
// Both %X values get a literal 0x in front, as in "Read back from 0x1000 to 0x1FFF".
inline constexpr char TXT_READ_BACK_FROM_TO[] = "Read back from 0x%X to 0x%X";
inline constexpr char TXT_READ_BACK_SUCCEED_LINE[] = "Read back succeed\r\n";
inline constexpr char TXT_SETCOMMSTATE_FAILED[] = "SetCommState failed";
inline constexpr char TXT_SETCOMMTIMEOUTS_FAILED[] = "SetCommTimeouts failed";
inline constexpr char TXT_SETUPCOMM_FAILED[] = "SetupComm failed";
inline constexpr char TXT_SHOW_THE_ABOUT_BOX[] = "Show the about box";
inline constexpr char TXT_START_APPLICATION[] = "Start application";
inline constexpr char TXT_START_APPLICATION_SUCCEED_LINE[] = "Start application succeed\r\n";
inline constexpr char TXT_TARGET_CRC_IS_LINE[] = "Target CRC is %X\r\n";
inline constexpr char TXT_TARGET_HAS_BEEN_MADE_VALID[] = "Target has been made valid";
inline constexpr char TXT_TARGET_IS_BLANK[] = "Target is blank";
// The first %X is the value found and the second its address.
inline constexpr char TXT_TARGET_NOT_BLANK_AT_ADDRESS[] = "Target not blank, %X at address %X";
inline constexpr char TXT_TARGET_PROGRAMMED[] = "Target programmed";
inline constexpr char TXT_TIMEOUT_MUST_NOT_BE_NEGATIVE[] = "Timeout must be >= 0";
inline constexpr char TXT_UNABLE_TO_OPEN_PROJECT_FILE[] =
    "Unable to open project file. No filename specified.";
inline constexpr char TXT_UNABLE_TO_SAVE_PROJECT_FILE[] =
    "Unable to save project file. No filename specified.";
// Names APP_GetTimeout, declared in settings.h, as part of its wording.
inline constexpr char TXT_UNDEFINED_TIMEOUT[] = "Undefined timeout passed to APP_GetTimeout";
inline constexpr char TXT_UNEXPECTED_CHARACTER[] = "Unexpected character";
// Takes two %c arguments, each a single character rather than a string: the expected one first,
// then the one found.
inline constexpr char TXT_UNEXPECTED_CHARACTER_EXPECTED_FOUND[] =
    "Unexpected character (Expected: %c, Found: %c)";
inline constexpr char TXT_UNKNOWN_FILETYPE_USE_HEX_OR_MOT[] = "Unknown filetype. Use *.HEX or *.MOT";
inline constexpr char TXT_UNKNOWN_FILE_TYPE[] = "Unknown file type";
inline constexpr char TXT_UNKNOWN_RECORD[] = "Unknown record !";
// Ends in two CR LF pairs, which leaves a blank line before whatever follows.
inline constexpr char TXT_VALID_COMMAND_LINE_OPTIONS[] = "Valid command line options:\r\n\r\n";
inline constexpr char TXT_VALUE_OUT_OF_RANGE[] = "Value out of range";
inline constexpr char TXT_VERIFY_ALL_BYTES[] = "Verify all bytes";
inline constexpr char TXT_VERIFY_ALL_BYTES_FAILED_LINE[] = "Verify all bytes failed\r\n";
inline constexpr char TXT_VERIFY_ALL_BYTES_SUCCEED_LINE[] = "Verify all bytes succeed\r\n";
inline constexpr char TXT_VERIFY_CRC[] = "Verify CRC";
// Takes the value first and the address second, both as %X.
inline constexpr char TXT_VERIFY_ERROR_AT[] = "Verify error, %X at %X";
inline constexpr char TXT_VERIFY_LOADED_PROGRAM[] = "Verify loaded program";
inline constexpr char TXT_VERIFY_LOADED_PROGRAM_FAILED_LINE[] = "Verify loaded program failed\r\n";
// Repeats TXT_VERIFY_LOADED_PROGRAM's wording in full rather than building on it, like the
// _FAILED_LINE form above.
inline constexpr char TXT_VERIFY_LOADED_PROGRAM_SUCCEED_LINE[] = "Verify loaded program succeed\r\n";
