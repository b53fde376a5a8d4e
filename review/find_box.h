// The Find box, a command of the bill view.
#pragma once

// The Find box (window slot 5): asks for a text and shows the next bill that
// holds it (backwards: the nearest earlier one), round through the file to
// the current bill last, its first line holding it on the view; "Text NOT
// FOUND" otherwise. Esc or an empty text changes nothing.
void FindBill(bool backwards);