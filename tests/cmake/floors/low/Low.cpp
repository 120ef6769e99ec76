#include "low/Low.h"
#include "high/High.h"
#include "side/Side.h"

#include <vector>
