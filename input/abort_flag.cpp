// The program-wide abort flag. A prompt sets it when its field ended with
// Esc; the main flow, the command loop and the bill reader read it.
#include "input/input.h"

bool EscPressed = false;
