// Each spelling as written: the formatter would merge and reorder them.
// clang-format off
#include <high/High.h>
#include "../high/High.h"
#include "./high/High.h"
# include "high/High.h"

#include "../low/Low.h"
#include "Low.h"
#include <low/Low.h>
#include <vector>
// clang-format on
