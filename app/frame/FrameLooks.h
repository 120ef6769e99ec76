#pragma once
// The application looks (commands 169 to 177): palettes of our own for the
// whole program. 174 to 177 are the blue, black, silver and aqua styles the
// View menu offers; 169 to 173 and unknown ids keep the desktop's palette.
void ApplyLookPalette(int lookId);
