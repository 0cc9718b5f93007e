#include "proc/image_proc.h"

// Colour reduction: filled in with the quantizers.
void TImageProc::ToBlackAndWhite() {}
void TImageProc::ToGrayscale() {}
void TImageProc::ReduceColors(int, int) {}
void TImageProc::ToTrueColor() {}
