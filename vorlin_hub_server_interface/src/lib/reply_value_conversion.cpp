/*
 * Narrows the reply fields with static_cast, which keeps the value modulo 2^16 or 2^8; for
 * example, a delay_ms of 70000 yields 4464.
 */
#include "vorlin_hub_server_interface/src/lib/reply_value_conversion.h"

namespace vorlin::service_interface {

uint16_t shot_delay_ms(const GetShotDelayReply& reply) {
  return static_cast<uint16_t>(reply.delay_ms);
}

uint16_t shot_delay_ms(const ResetShotDelayReply& reply) {
  return static_cast<uint16_t>(reply.delay_ms);
}

uint8_t register_value(const ReadRegisterReply& reply) {
  return static_cast<uint8_t>(reply.data);
}

}  // namespace vorlin::service_interface
