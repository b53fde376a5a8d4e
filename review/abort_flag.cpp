// The program-wide abort flag, shared by the prompts (which set it when a
// field ends with Esc), the main flow and the bill reader (which read it).
#include "review/review.h"

bool EscPressed = false;
