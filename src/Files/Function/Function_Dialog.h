// The dialog builtins: show_message, show_question, get_string, get_integer
// and their asynchronous forms, get_login_async, show_error, show_info,
// load_info and the open and save file dialogs.
#pragma once

// Registered among the interaction builtins, in their table order.
void InitDialogFunctions();
