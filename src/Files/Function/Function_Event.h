// event_*: performing events of instances and objects from code.
#pragma once

// Registers event_inherited, event_perform, event_perform_async, event_user
// and event_perform_object, in that order (their place in the misc family).
void Misc_RegisterEventFunctions();
