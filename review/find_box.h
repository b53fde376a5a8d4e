// The Find box, a command of the bill view.
#pragma once

// The Find box (window slot 5): asks for a text and shows the next bill that
// holds it (round from the first bill to the current one), its line on the
// view; "Text NOT FOUND" otherwise. Esc or an empty text changes nothing.
void FindBill();