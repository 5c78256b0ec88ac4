/*
 * Gives CGFloat as double, the type the geometry declarations build on.
 */
#pragma once
typedef double CGFloat;
