// How a disk file opened for writing takes its lock: LockWait waits while
// another program holds it (the default); LockTry fails at once with 32
// (sharing violation), so that the caller can tell the operator and retry.
#pragma once

enum LockMode { LockWait, LockTry };
