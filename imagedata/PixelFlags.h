#pragma once

// Flags of the pixel getters: which channels to read and how.
enum : unsigned {
    MXF_RED = 0x01,
    MXF_GREEN = 0x02,
    MXF_BLUE = 0x04,
    MXF_RGB = MXF_RED | MXF_GREEN | MXF_BLUE,
    MXF_SINGLE = 0x08,    // one channel, shown in all three
    MXF_GREY = 0x10,      // the mean of the channels in all three
    MXF_BAYER = 0x20,     // demosaic a Bayer image
    MXF_RAWBAYER = 0x40,  // demosaic without black offsets and multipliers
    MXF_STRETCH = 0x80,   // stretch between the matrix's black and white levels
};

// Interpolation methods of the sub-pixel and Bayer getters.
enum : int {
    INTERP_BICUBIC = 1,
    INTERP_BILINEAR = 2,
};
