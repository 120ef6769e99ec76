#pragma once
#include "../side/Side.h"
#include "low/Low.h"
#include "other/Unlisted.h"
