#pragma once
#include "low/Low.h"
#include "other/Unlisted.h"
