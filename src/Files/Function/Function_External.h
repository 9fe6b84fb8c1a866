// external_define, external_call and external_free (not registered with
// -steam or the header's flag that turns them off).
#pragma once

void InitExternalFunctions();
