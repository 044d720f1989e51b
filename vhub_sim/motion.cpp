/*
 * Builds one device's motion from seeded sine sums and samples it at any time. The constructor
 * picks a distance, a standing point and a screen target, aims base yaw and pitch at that target,
 * and draws three terms around each base for six Waves; tracking and inertial evaluate the Waves
 * at t and share one yaw-pitch-roll rotation.
 */
#include "vhub_sim/motion.h"

#include <cmath>
#include <numbers>

namespace vhub_sim {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kDegrees = 180 / std::numbers::pi;
constexpr double kGravity = 9.80665;

// One term per band: frequency range in Hz and amplitude range.
struct Band {
  double low_hz, high_hz, low_amplitude, high_amplitude;
};

// Each term gets an amplitude and a frequency from its band, the frequency made angular (0.5 Hz
// gives about 3.14 rad/s), and a phase in 0 to 2π. Draws come in a fixed order, so adding or
// reordering any of them changes every later value a seed gives.
void draw(Rng& rng, double base, const std::array<Band, 3>& bands,
          double& out_base, std::array<double, 3>& amplitude,
          std::array<double, 3>& omega, std::array<double, 3>& phase) {
  out_base = base;
  for (size_t i = 0; i < bands.size(); ++i) {
    amplitude[i] = rng.uniform(bands[i].low_amplitude, bands[i].high_amplitude);
    omega[i] = kTwoPi * rng.uniform(bands[i].low_hz, bands[i].high_hz);
    phase[i] = rng.uniform(0, kTwoPi);
  }
}

constexpr double deg(double degrees) { return degrees / kDegrees; }

}  // namespace

double MotionModel::Wave::at(double t) const {
  double sum = base;
  for (int i = 0; i < kTerms; ++i) {
    sum += amplitude[i] * std::sin(omega[i] * t + phase[i]);
  }
  return sum;
}

double MotionModel::Wave::rate(double t) const {
  double sum = 0;
  for (int i = 0; i < kTerms; ++i) {
    sum += amplitude[i] * omega[i] * std::cos(omega[i] * t + phase[i]);
  }
  return sum;
}

// Second derivative: each term's sine scaled by -ω², the base dropping out as it does in rate;
// inertial relies on these being exact.
double MotionModel::Wave::acceleration(double t) const {
  double sum = 0;
  for (int i = 0; i < kTerms; ++i) {
    sum -=
        amplitude[i] * omega[i] * omega[i] * std::sin(omega[i] * t + phase[i]);
  }
  return sum;
}

// The modelled screen is 2.0 m by 1.125 m, a 16:9 ratio, whatever units the corners use.
MotionModel::MotionModel(Rng& rng, const ScreenCorners& screen)
    : screen_(screen), screen_width_m_(2.0), screen_height_m_(1.125) {
  // Where the shooter stands and the point on the screen they hold on.
  const double distance = rng.uniform(3.0, 5.0);
  const double stand_x = rng.uniform(-0.4, 0.4);
  const double stand_y = rng.uniform(-0.3, 0.1);
  // Targets stay within ±0.7 m and ±0.3375 m, inside the half-sizes 1.0 m and 0.5625 m, so the
  // base aim lands on the screen.
  const double target_x = rng.uniform(-0.35, 0.35) * screen_width_m_;
  const double target_y = rng.uniform(-0.3, 0.3) * screen_height_m_;
  // At the base values, tracking's hit_x = stand_x + distance·tan(yaw0) comes out as target_x.
  const double yaw0 = std::atan2(target_x - stand_x, distance);
  const double pitch0 = std::atan2(target_y - stand_y, distance);

  // Angles: a slow wander of a degree or two, a sway, a faint tremor.
  const std::array<Band, 3> aim_bands = {{{0.05, 0.2, deg(0.8), deg(2.0)},
                                          {0.3, 0.9, deg(0.2), deg(0.5)},
                                          {6.0, 10.0, deg(0.01), deg(0.03)}}};
  draw(rng, yaw0, aim_bands, yaw_.base, yaw_.amplitude, yaw_.omega, yaw_.phase);
  draw(rng, pitch0, aim_bands, pitch_.base, pitch_.amplitude, pitch_.omega,
       pitch_.phase);
  const std::array<Band, 3> cant_bands = {{{0.05, 0.15, deg(0.5), deg(1.5)},
                                           {0.2, 0.5, deg(0.1), deg(0.3)},
                                           {5.0, 8.0, deg(0.01), deg(0.02)}}};
  // The roll base is drawn before draw's own draws, since arguments are evaluated first.
  draw(rng, rng.uniform(deg(-2), deg(2)), cant_bands, roll_.base,
       roll_.amplitude, roll_.omega, roll_.phase);
  // Body sway: centimetres, slowly; millimetres of tremor.
  const std::array<Band, 3> sway_bands = {{{0.05, 0.2, 0.005, 0.02},
                                           {0.2, 0.6, 0.002, 0.006},
                                           {4.0, 8.0, 0.0001, 0.0004}}};
  draw(rng, stand_x, sway_bands, x_.base, x_.amplitude, x_.omega, x_.phase);
  draw(rng, stand_y, sway_bands, y_.base, y_.amplitude, y_.omega, y_.phase);
  draw(rng, distance, sway_bands, z_.base, z_.amplitude, z_.omega, z_.phase);
}

// Bilinear in the corners: (0, 0) m gives u = v = 0.5, the centre, and (1.0, 0.5625) m gives u =
// 1, v = 0, the tr corner; points off the screen extrapolate beyond the corners.
Vector2 MotionModel::screen_point(double metres_x, double metres_y) const {
  // Normalised: (0, 0) top-left, (1, 1) bottom-right.
  const double u = metres_x / screen_width_m_ + 0.5;
  const double v = 0.5 - metres_y / screen_height_m_;
  Vector2 point;
  for (int i = 0; i < 2; ++i) {
    const double top = screen_.tl[i] + u * (screen_.tr[i] - screen_.tl[i]);
    const double bottom = screen_.bl[i] + u * (screen_.br[i] - screen_.bl[i]);
    point[i] = static_cast<float>(top + v * (bottom - top));
  }
  return point;
}

namespace {

// Rotation from the device frame (x right, y up, z back) to the screen
// frame: yaw about y, then pitch about x, then roll (cant) about z.
std::array<double, 9> rotation(double yaw, double pitch, double roll) {
  const double cy = std::cos(yaw), sy = std::sin(yaw);
  const double cp = std::cos(pitch), sp = std::sin(pitch);
  const double cr = std::cos(roll), sr = std::sin(roll);
  // Ry(-yaw): turning right points the line of sight (-z) towards +x.
  const std::array<double, 9> ry = {cy, 0, -sy, 0, 1, 0, sy, 0, cy};
  // Rx(pitch): pitching up points -z towards +y.
  const std::array<double, 9> rx = {1, 0, 0, 0, cp, -sp, 0, sp, cp};
  const std::array<double, 9> rz = {cr, -sr, 0, sr, cr, 0, 0, 0, 1};
  auto multiply = [](const std::array<double, 9>& a,
                     const std::array<double, 9>& b) {
    std::array<double, 9> m{};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) m[3 * r + c] += a[3 * r + k] * b[3 * k + c];
    return m;
  };
  // Ry·Rx·Rz: on a device vector, roll acts first, then pitch, then yaw.
  return multiply(multiply(ry, rx), rz);
}

}  // namespace

TrackingSample MotionModel::tracking(double t) const {
  const double yaw = yaw_.at(t), pitch = pitch_.at(t), roll = roll_.at(t);
  const double x = x_.at(t), y = y_.at(t), z = z_.at(t);
  // Where the line of sight meets z = 0.
  const double hit_x = x + z * std::tan(yaw);
  const double hit_y = y + z * std::tan(pitch) / std::cos(yaw);
  TrackingSample sample;
  sample.aimpoint = screen_point(hit_x, hit_y);
  const auto r = rotation(yaw, pitch, roll);
  for (int i = 0; i < 9; ++i) sample.rotation.rows[i] = static_cast<float>(r[i]);
  sample.translation = {static_cast<float>(x), static_cast<float>(y),
                        static_cast<float>(z)};
  sample.distance = static_cast<float>(
      std::sqrt((hit_x - x) * (hit_x - x) + (hit_y - y) * (hit_y - y) + z * z));
  return sample;
}

InertialSample MotionModel::inertial(double t) const {
  const double yaw = yaw_.at(t), pitch = pitch_.at(t), roll = roll_.at(t);
  const auto r = rotation(yaw, pitch, roll);
  // Specific force in the screen frame, then into the device frame (R^T).
  const double f[3] = {x_.acceleration(t), y_.acceleration(t) + kGravity,
                       z_.acceleration(t)};
  InertialSample sample;
  for (int c = 0; c < 3; ++c) {
    double sum = 0;
    // r[3k+c] walks column c of R, so this is R^T·f.
    for (int k = 0; k < 3; ++k) sum += r[3 * k + c] * f[k];
    sample.acceleration[c] = static_cast<float>(sum);
  }
  // These are the Euler angles' own time derivatives, not body rates.
  sample.angular_velocity = {static_cast<float>(roll_.rate(t) * kDegrees),
                             static_cast<float>(pitch_.rate(t) * kDegrees),
                             static_cast<float>(yaw_.rate(t) * kDegrees)};
  sample.euler_angles = {static_cast<float>(roll * kDegrees),
                         static_cast<float>(pitch * kDegrees),
                         static_cast<float>(yaw * kDegrees)};
  return sample;
}

}  // namespace vhub_sim
