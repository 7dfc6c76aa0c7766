// Platform API: DMA. The platform has no DMA driver; the module exists so that handles can name
// the DMA handle type (a transfer never uses one in this firmware).
#pragma once

struct DMA_HandleTypeDef;
