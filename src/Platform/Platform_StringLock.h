// The lock that serialises reference drops of shared strings between threads.
#pragma once

// Kept for callers that made the lock before first use; the lock needs no
// making now.
void StringLock_Create();
// Takes the lock (recursively).
void StringLock_Acquire();
void StringLock_Release();
