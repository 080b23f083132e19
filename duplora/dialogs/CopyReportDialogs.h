#pragma once
// The copy confirmation and the copy status report with its results.
#include "CopyConfirmDialog.h"
#include "CopyStatusReport.h"
