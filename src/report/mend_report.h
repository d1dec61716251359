#pragma once
#include <cstdio>

#include "d64/mend.h"

// The report of a pass, on `out`: the sectors mended and filled in this pass,
// the damage report of what is still bad, and whether the table stays.
void print_mend_report(std::FILE* out, const char* file_name, const table_image* image,
                       const mend_merge* merge);
