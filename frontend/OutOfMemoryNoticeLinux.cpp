// Linux form of the out-of-memory notice (see frontend/OutOfMemoryNotice.h):
// the front end's exception is all the user gets.

#include "frontend/OutOfMemoryNotice.h"

void showOutOfMemoryNotice() {
}
