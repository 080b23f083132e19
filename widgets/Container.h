#pragma once
#include "windowsys/graphicsvc/Image.h"
#include "windowsys/windowing/Comp.h"

// A component that holds others and paints a background by its style:
// 0 nothing (transparent), 1 filled with border lines, 2 border lines only,
// 3 to 5 the theme's frames (parts 18 to 20), 6 a picture with flagged
// lines, 7 filled with stripes on every second row and border lines.
// Border bits: 1 left, 2 right, 4 top, 8 bottom; each set one is a one-pixel
// line and an inset of 1 (styles other than 0 and the theme frames).
class Container : public ContainerInt {
public:
    static Ref<Container> create();
    static Ref<Container> create(u32 style);
    static Ref<Container> create(u32 style, u32 fillColour);
    // All four border lines.
    static Ref<Container> create(u32 style, u32 fillColour, u32 lineColour);
    static Ref<Container> create(u32 style, u32 fillColour, u32 lineColour, u32 borders);

    virtual void setStyle(u32 style, u32 fillColour, u32 lineColour, u32 borders) = 0;
    virtual void setStyle(u32 style, u32 fillColour, u32 lineColour) = 0;
    virtual void setStyle(u32 style, u32 fillColour) = 0;
    virtual void setStyle(u32 style) = 0;
    // Style 6: the picture at (x, y) over the colour.
    virtual void setImage(const Ref<Image>& image, u32 x, u32 y, u32 colour) = 0;
    // Style 6: which lines to draw, in that colour.
    virtual void setLines(u8 left, u8 top, u8 right, u8 bottom, u32 colour) = 0;
    // Style 7.
    virtual void setStripeColour(u32 colour) = 0;
};
