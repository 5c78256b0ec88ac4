/*
 * Declares the point, size and rectangle structs and CGRectMake as the macOS SDK names them, with
 * typedefs so the C spellings compile too.
 */
#pragma once
#include "CoreGraphics/CGBase.h"

struct CGPoint { CGFloat x, y; };
struct CGSize { CGFloat width, height; };
struct CGRect { CGPoint origin; CGSize size; };
typedef struct CGPoint CGPoint;
typedef struct CGSize CGSize;
typedef struct CGRect CGRect;
extern "C" CGRect CGRectMake (CGFloat x, CGFloat y, CGFloat width, CGFloat height);
