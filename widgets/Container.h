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

// Stretches along one axis (orientation 0 horizontal, else vertical) and
// paints nothing (look 0), an etched line (1) or a filled rectangle (2).
class Filler : public ContainerInt {
public:
    static Ref<Filler> create(u32 orientation);
    static Ref<Filler> create(u32 orientation, const Dim& size);
    static Ref<Filler> create(u32 orientation, u32 look);
    static Ref<Filler> create(u32 orientation, const Dim& size, u32 look);
    static Ref<Filler> create(u32 orientation, const Dim& size, u32 look, u32 colour);
};

// An empty component of one fixed size.
class Spacer : public ContainerInt {
public:
    static Ref<Spacer> create(const Dim& size);
};

// A grid of cells, each a component with a row layout; cell (column, row)
// is the child columns x row + column. Operations outside the grid do nothing.
class Table : public ContainerInt {
public:
    static Ref<Table> create(u32 columns, u32 rows);
    virtual void add(u32 column, u32 row, const Ref<ContainerInt>& item) = 0;
    virtual void insert(u32 column, u32 row, const Ref<ContainerInt>& item, u32 index) = 0;
    virtual void remove(u32 column, u32 row, const Ref<ContainerInt>& item) = 0;
    virtual void removeAt(u32 column, u32 row, u32 index) = 0;
    // Null outside the grid.
    virtual Ref<ContainerInt> cell(u32 column, u32 row) = 0;
};

// A clipping viewport over one content component. Modes: 0 the content
// keeps its preferred size, stretched up to its maximum to fill the view;
// 1 the content gets the view's width and the height it wants for it;
// 2 the view's height and the width it wants for it.
class View : public ContainerInt {
public:
    static Ref<View> create(const Ref<ContainerInt>& content, u32 mode);
    virtual Ref<ContainerInt> content() = 0;
};
