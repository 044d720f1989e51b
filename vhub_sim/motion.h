// The motion model of one simulated device: where a shooter standing a few
// metres in front of a screen aims, and how the device moves, as smooth
// functions of time.
//
// Frame: the screen lies in the plane z = 0, x to the right, y up, in
// metres, its centre at the origin; the device stands at z = distance > 0
// looking towards -z. Each angle and each position coordinate is a sum of
// sines (a slow wander, a sway, a small tremor) with frequencies, phases
// and amplitudes drawn from the seed, so every sample is a pure function of
// the time and the whole motion is smooth: the model's velocities and
// accelerations are the exact derivatives of its positions and angles.
//
// Outputs:
//   tracking   the aim point where the line of sight meets the screen, in
//              the screen's own corner coordinates (bilinear in the four
//              corners given at construction: (0,0) of the normalised
//              screen is tl, (1,1) is br); the pose (rotation from device
//              to screen frame, translation = device position in metres);
//              the distance from the device to the aim point in metres.
//   inertial   specific force in the device frame (m/s^2, gravity
//              included), angular velocity (degrees/s) and Euler angles
//              (roll, pitch, yaw in degrees).
//
// Thread-safety: immutable after construction; samples may be taken from
// any number of threads.
#ifndef VHUB_SIM_MOTION_H_
#define VHUB_SIM_MOTION_H_

#include <array>
#include <cstdint>

#include "vhub_sim/rng.h"
#include "vorlin_hub_common/src/linalg.h"

namespace vhub_sim {

using vorlin_hub_common::Matrix3;
using vorlin_hub_common::Vector2;
using vorlin_hub_common::Vector3;

// Corners in the screen's coordinates (tl, tr, br, bl), e.g. pixels.
struct ScreenCorners {
  Vector2 tl, tr, br, bl;
};

struct TrackingSample {
  Vector2 aimpoint;
  Matrix3 rotation;
  Vector3 translation;
  float distance;
};

struct InertialSample {
  Vector3 acceleration;
  Vector3 angular_velocity;
  Vector3 euler_angles;
};

class MotionModel {
 public:
  MotionModel(Rng& rng, const ScreenCorners& screen);

  TrackingSample tracking(double seconds) const;
  InertialSample inertial(double seconds) const;

 private:
  // sum of a * sin(w t + p), with its first and second derivatives.
  struct Wave {
    static constexpr int kTerms = 3;
    double base = 0;
    std::array<double, kTerms> amplitude{}, omega{}, phase{};

    double at(double t) const;
    double rate(double t) const;
    double acceleration(double t) const;
  };

  Vector2 screen_point(double metres_x, double metres_y) const;

  ScreenCorners screen_;
  double screen_width_m_;
  double screen_height_m_;
  Wave yaw_, pitch_, roll_;  // radians
  Wave x_, y_, z_;           // metres
};

}  // namespace vhub_sim

#endif  // VHUB_SIM_MOTION_H_
