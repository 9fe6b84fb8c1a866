// The file family: numbered text and binary files, the file system, file
// names, the command-line tokens and the environment, the HTTP request
// builtins, ini files, JSON, CSV loading and zip extraction.
#pragma once

// Clears the file slots and registers the 64 builtins of the family in
// their order; registerHttp (the networking layer's registrar of the six
// http_* builtins) is called at their place, and may be null.
void InitFileFunctions(void (*registerHttp)());
// Runner shutdown: every binary and text file still open is closed (written
// ones reach the save area), the ini a game left open is written when it
// changed, and a file_find search ends.
void FileFunctions_Shutdown();

// The pieces of the family, each in its own file.
void File_RegisterDirectoryFunctions(); // directory_*
void File_RegisterNameFunctions();      // filename_*
void File_RegisterParameterFunctions(); // parameter_*, environment_get_variable
void File_RegisterIniFunctions();       // ini_*
void File_RegisterJsonFunctions();      // json_*
void File_RegisterCsvFunctions();       // load_csv
void File_RegisterZipFunctions();       // zip_unzip
// The ini a game has open is closed (written when changed).
void File_CloseIni();
