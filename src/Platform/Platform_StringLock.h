// The lock that serialises reference drops of shared strings between threads.
#pragma once

// Makes the lock; nothing when it exists.
void StringLock_Create();
// Makes the lock when missing, then takes it (recursively).
void StringLock_Acquire();
void StringLock_Release();
