// Where each pixel of a picture shown upright lies in the picture as stored
// with an orientation tag (1..8, as EXIF and TIFF define it): the index
// arithmetic the orientation tests check the turned pictures against.
#pragma once

// Upright pixel (X, Y) of a picture stored w x h with orientation o is the
// stored pixel (x, y).
inline void OrientedSource(int o, int w, int h, int X, int Y, int& x, int& y) {
  x = X, y = Y;
  switch (o) {
    case 2: x = w - 1 - X; break;
    case 3: x = w - 1 - X, y = h - 1 - Y; break;
    case 4: y = h - 1 - Y; break;
    case 5: x = Y, y = X; break;
    case 6: x = Y, y = h - 1 - X; break;
    case 7: x = w - 1 - Y, y = h - 1 - X; break;
    case 8: x = w - 1 - Y, y = X; break;
    default: break;
  }
}
