#pragma once
// The Japanese frontend's entry points, in the order a leaf meets them:
// segmentation, analysis, words and spaces, the connector pass.
#include "kelvara/frontend/ja/analyzer.hpp"
#include "kelvara/frontend/ja/boundary.hpp"
#include "kelvara/frontend/ja/segmentation.hpp"
