// The single numbers of the scalar replies, narrowed to what the library
// reports: a shot delay keeps the low 16 bits of delay_ms (both the
// GetShotDelay reply, also the shot-delay stream's item, and the
// ResetShotDelay reply), a register value the low 8 bits of data.
//
// Total, pure functions; thread-safe.
#ifndef VORLIN_SERVICE_INTERFACE_REPLY_VALUE_CONVERSION_H_
#define VORLIN_SERVICE_INTERFACE_REPLY_VALUE_CONVERSION_H_

#include <cstdint>

#include "vorlin_hub_server_interface/src/messages.h"

namespace vorlin::service_interface {

uint16_t shot_delay_ms(const GetShotDelayReply& reply);
uint16_t shot_delay_ms(const ResetShotDelayReply& reply);
uint8_t register_value(const ReadRegisterReply& reply);

}  // namespace vorlin::service_interface

#endif  // VORLIN_SERVICE_INTERFACE_REPLY_VALUE_CONVERSION_H_
