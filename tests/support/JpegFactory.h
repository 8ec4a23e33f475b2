#pragma once
// Test photos made with libjpeg: see JpegFactory.cpp.
