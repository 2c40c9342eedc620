// The zoom arithmetic of the display control: fit zoom, click zoom steps
// with the fit stop, and mouse-wheel steps. Plain functions so that the
// numbers can be checked without a window.
#pragma once

// Zoom (percent) that makes a w x h picture fit a W x H area, the smaller of
// the width and height ratios. Pictures and areas are at least one pixel.
double LMFitZoom(int w, int h, int W, int H);

// Next zoom level above z for a click: the list 1, 5, 10, 25, 33, 50, 75,
// 100, 150 below 150, then steps of 100 below 500 and 250 from 500 on. The
// fit zoom (when > 0) is a stop on the way; maxZoom > 0 caps the result.
double LMZoomInStep(double z, double fitZoom, double maxZoom = 0);
// Next level below z: the list up to 200 (1 when there is none), then steps
// of 100 up to 500 and 250 above. The fit zoom is a stop on the way.
double LMZoomOutStep(double z, double fitZoom);
// One wheel message: z +/- max(round(z * percent / 100), 1); towards the
// user (zoomIn) adds. maxZoom > 0 caps the result.
double LMWheelZoomStep(double z, bool zoomIn, int percent, double maxZoom = 0);
