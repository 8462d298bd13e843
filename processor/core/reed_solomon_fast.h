#pragma once
// Tables of the fast syndrome paths of ReedSolomonDecoder, built by Init for codes they take.
#include "processor/core/reed_solomon.h"

namespace corvana {

struct ReedSolomonDecoder::FastTables {};

}  // namespace corvana
