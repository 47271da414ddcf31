// The DEBUG listing of one value.
#pragma once

struct ValueDesc;

// Its heading, then its elements row by row, wrapped at the line size.
void qorvaldump(ValueDesc* v);
