/* Holt-Winters and exponential smoothing. The smoothers report the
 * smoothed value that takes the new value in (F = alpha x + (1 - alpha)
 * F_prev) and measure their error against it; Holt-Winters reports the
 * forecast made from the state before the value. */
#include "oxlo_forecast.h"

#include "oxlo_memory.h"

#include <cmath>
#include <cstring>

namespace {

// Length of one error block: confidence_step rotates its accumulators every 64 calls, so
// block_counter, a uint8_t, only has to count up to 63.
constexpr uint32_t error_block = 64;

// Turns a two-sided significance into the upper quantile 1 - s/2 before inverting it: 0.05 gives p
// = 0.975 and z of about 1.96. Significance 0 gives p = 1, for which oxlo_inverse_normal returns
// 0, so every confidence is then 0.
double z_factor(float significance)
{
    double p = (significance >= 0 && significance <= 1) ? 1.0 - significance / 2.0
                                                        : static_cast<double>(0.975f);
    return oxlo_inverse_normal(p);
}

/* Adds the step's squared error to both accumulators and answers the
 * confidence half-width. The first accumulator covers 64 to 127 steps: every
 * 64 steps it takes over the second, which starts again from 0. */
double confidence_step(double error, uint32_t n, uint32_t divisor_below_block, double z,
                       double &sum, double &next_sum, uint8_t &block_counter)
{
    sum += error;
    next_sum += error;
    // Below 64 steps the caller picks the divisor (Holt-Winters passes its count, the smoothers
    // count + 1). From 64 on it is (n % 64) + 65, so n = 64 divides by 65, n = 127 by 128 and n =
    // 128 by 65 again.
    uint32_t divisor = n < error_block ? divisor_below_block : (n % error_block) + error_block + 1;
    // A zero divisor yields 0 instead of a division by zero.
    double confidence = divisor ? std::sqrt(sum / divisor) * z : 0;
    // On the 64th call since the last rotation, the running sum is replaced by the block that
    // started fresh at that rotation, and that block restarts at 0.
    if (block_counter == error_block - 1) {
        sum = next_sum;
        next_sum = 0;
        block_counter = 0;
    } else {
        block_counter++;
    }
    return confidence;
}

// Both outputs are optional; a null pointer is skipped.
void set_outputs(double *forecast, double f, double *confidence, double c)
{
    if (forecast)
        *forecast = f;
    if (confidence)
        *confidence = c;
}

/* The grid shared by both fits: 0.1 to 0.95 in float steps of 0.05. */
constexpr int grid_size = 18;

// Builds the value by repeated float additions rather than 0.1 + 0.05 i, so the fits report
// exactly the float they passed to init. i = 0 gives 0.1 and i = 17 gives about 0.95.
float grid_value(int i)
{
    float v = 0.1f;
    for (int j = 0; j < i; j++)
        v += 0.05f;
    return v;
}

// The first score always wins. After that, a score equal to or below the best replaces it, so ties
// go to the later grid point, and a best of exactly 0 is replaced by whatever score comes next.
bool better(bool have_best, double best, double score) { return !have_best || best == 0 || score <= best; }

/* First value after the warm-up. Multiplicative: the seasonal factors are
 * the warm-up values over their mean and the level is the value over the
 * last factor. Additive: the seasonal terms are the warm-up values minus
 * their mean and the level is the value minus the last term. */
void start_cycle(oxlo_holt_winters *hw, double v)
{
    uint16_t m = hw->num_season_slots;
    double mean = 0;
    for (uint16_t i = 0; i < m; i++)
        mean += static_cast<double>(hw->warmup[i]);
    // m is at least 1 because init rejects the one season length that would wrap the slot count to
    // 0.
    mean /= m;
    hw->trend = 0;
    if (hw->additive) {
        for (uint16_t i = 0; i < m; i++)
            hw->seasonal[i] = static_cast<double>(hw->warmup[i]) - mean;
        hw->level = v - hw->seasonal[m - 1];
        return;
    }
    // An all-zero warm-up would make every factor a division by zero; with mean 1 the factors are
    // the raw warm-up values.
    if (mean == 0)
        mean = 1;
    for (uint16_t i = 0; i < m; i++)
        hw->seasonal[i] = static_cast<double>(hw->warmup[i]) / mean;
    // Example: warm-up {2, 4, 6} has mean 4 and factors {0.5, 1, 1.5}, and v = 9 then gives level
    // 9 / 1.5 = 6.
    double last = hw->seasonal[m - 1];
    hw->level = last != 0 ? v / last : 0;
}

/* One step of the level, trend and the slot's seasonal term; g, L and T
 * are the values before the step. */
void update_additive(oxlo_holt_winters *hw, uint32_t i, double v, double g, double L, double T)
{
    // The trend and seasonal lines read hw->level after it has been updated, so these three
    // assignments must stay in this order.
    hw->level = hw->alpha * (v - g) + (1 - hw->alpha) * (L + T);
    hw->trend = hw->beta * (hw->level - L) + (1 - hw->beta) * T;
    hw->seasonal[i] = hw->gamma * (v - hw->level) + (1 - hw->gamma) * g;
}

void update_multiplicative(oxlo_holt_winters *hw, uint32_t i, double v, double g, double L, double T)
{
    // A zero seasonal factor cannot divide the value, so the level and the slot's factor are set
    // to 0, and the trend moves toward -L.
    if (g != 0) {
        hw->level = hw->alpha * v / g + (1 - hw->alpha) * (L + T);
        hw->trend = hw->beta * (hw->level - L) + (1 - hw->beta) * T;
        // A level of 0 would divide by zero, so the factor becomes 0, and the slot then takes the
        // zero branch on its next visit.
        hw->seasonal[i] = hw->level != 0 ? hw->gamma * v / hw->level + (1 - hw->gamma) * g : 0;
    } else {
        hw->level = 0;
        hw->trend = hw->beta * (0 - L) + (1 - hw->beta) * T;
        hw->seasonal[i] = 0;
    }
}

} // namespace

extern "C" {

// Uses a rational approximation in t = sqrt(-2 ln q), where q is the smaller tail, and flips the
// sign for p below 0.5. Example: p = 0.975 gives q = 0.025, t of about 2.716, a correction of
// about 0.756 and z of about 1.960.
double oxlo_inverse_normal(double p)
{
    if (p <= 0 || p >= 1)
        return 0;
    double q = p < 0.5 ? p : 1 - p;
    double t = std::sqrt(-2 * std::log(q));
    double z = t - (2.515517 + 0.802853 * t + 0.010328 * t * t) /
                       (1 + 1.432788 * t + 0.189269 * t * t + 0.001308 * t * t * t);
    return p < 0.5 ? -z : z;
}

int oxlo_holt_winters_init(oxlo_holt_winters *hw, uint16_t season_length, uint8_t additive,
                           double alpha, double beta, double gamma, float significance)
{
    if (!hw)
        return -2;
    // Zeroing first leaves both array pointers null on every failure return, so free and add then
    // find null arrays and do nothing.
    std::memset(hw, 0, sizeof(*hw));
    // season_length + 1 would wrap the uint16_t slot count to 0.
    if (season_length == 65535)
        return -1;
    hw->num_season_slots = static_cast<uint16_t>(season_length + 1);
    hw->additive = additive;
    hw->alpha = alpha;
    hw->beta = beta;
    hw->gamma = gamma;
    hw->z = z_factor(significance);
    hw->warmup = static_cast<uint64_t *>(oxlo_heap_calloc(hw->num_season_slots, sizeof(uint64_t)));
    if (!hw->warmup)
        return -1;
    hw->seasonal = static_cast<double *>(oxlo_heap_calloc(hw->num_season_slots, sizeof(double)));
    // On the second allocation failure the first array is released, so a failed init owns no
    // memory.
    if (!hw->seasonal) {
        oxlo_heap_free(hw->warmup);
        hw->warmup = nullptr;
        return -1;
    }
    return 0;
}

void oxlo_holt_winters_free(oxlo_holt_winters *hw)
{
    if (!hw)
        return;
    oxlo_heap_free(hw->warmup);
    oxlo_heap_free(hw->seasonal);
    hw->warmup = nullptr;
    hw->seasonal = nullptr;
}

int oxlo_holt_winters_add(oxlo_holt_winters *hw, uint64_t value, double *forecast, double *confidence)
{
    // The outputs are zeroed first, so each early return leaves them at 0.
    set_outputs(forecast, 0, confidence, 0);
    if (!hw || !hw->warmup || !hw->seasonal)
        return 0;
    uint16_t m = hw->num_season_slots;
    double v = static_cast<double>(value);
    // The first m values only fill the warm-up; count is the number of values seen so far.
    if (hw->count < m) {
        hw->warmup[hw->count++] = value;
        return 0;
    }
    // The value right after the warm-up seeds the level and the seasonal terms, and is then also
    // put through the normal update below, in slot 0.
    if (hw->count == m)
        start_cycle(hw, v);

    uint32_t i = hw->count % m;
    // The state before the update is captured because the forecast is made from it, not from the
    // state the update writes.
    double g = hw->seasonal[i], L = hw->level, T = hw->trend;
    if (hw->additive)
        update_additive(hw, i, v, g, L, T);
    else
        update_multiplicative(hw, i, v, g, L, T);
    // Example, additive: L = 10, T = 1 and g = -2 give f = 9, and a value of 12 then adds an error
    // of 9.
    double f = hw->additive ? L + T + g : g * (L + T);
    double e = (v - f) * (v - f);
    // For Holt-Winters, count is at least m here, so the divisor below a block is never 0.
    double c = confidence_step(e, hw->count, hw->count, hw->z, hw->sum_square_error,
                               hw->next_sum_square_error, hw->block_counter);
    hw->count++;
    set_outputs(forecast, f, confidence, c);
    return 1;
}

void oxlo_holt_winters_reset(oxlo_holt_winters *hw)
{
    if (!hw)
        return;
    // The parameters, z and the arrays are kept; zeroing count sends the next m values through the
    // warm-up again.
    hw->count = 0;
    hw->block_counter = 0;
    hw->level = hw->trend = 0;
    hw->sum_square_error = hw->next_sum_square_error = 0;
    /* The warm-up array stays allocated for the life of the forecaster, so
     * a reset one can warm up again. */
    if (hw->warmup)
        std::memset(hw->warmup, 0, sizeof(uint64_t) * hw->num_season_slots);
    if (hw->seasonal)
        std::memset(hw->seasonal, 0, sizeof(double) * hw->num_season_slots);
}

int oxlo_single_smoothing_init(oxlo_single_smoothing *ses, double alpha, float significance)
{
    if (!ses)
        return -1;
    std::memset(ses, 0, sizeof(*ses));
    ses->alpha = alpha;
    ses->z = z_factor(significance);
    return 0;
}

int oxlo_single_smoothing_add(oxlo_single_smoothing *ses, double value, double *forecast, double *confidence)
{
    set_outputs(forecast, 0, confidence, 0);
    if (!ses)
        return 0;
    // The first value is taken unchanged as the smoothed value and is not counted as a smoothing
    // step.
    int stepped = ses->count > 0;
    double smoothed = stepped ? ses->alpha * value + (1 - ses->alpha) * ses->last_forecast : value;
    // The error is measured against the smoothed value that already includes the new value: alpha
    // 0.5, previous 10 and value 20 give 15 and an error of 25.
    double e = (value - smoothed) * (value - smoothed);
    double c = confidence_step(e, ses->count, ses->count + 1, ses->z, ses->sum_square_error,
                               ses->next_sum_square_error, ses->block_counter);
    ses->last_forecast = smoothed;
    ses->last_value = value;
    ses->count++;
    // The first value's confidence is forced to 0, although confidence_step has already counted
    // its zero error.
    set_outputs(forecast, smoothed, confidence, stepped ? c : 0);
    return stepped;
}

void oxlo_single_smoothing_reset(oxlo_single_smoothing *ses)
{
    if (!ses)
        return;
    ses->count = 0;
    ses->block_counter = 0;
    ses->sum_square_error = ses->next_sum_square_error = 0;
    ses->last_value = ses->last_forecast = 0;
}

int oxlo_single_smoothing_fit(const double *values, uint32_t n, float *alpha)
{
    // alpha is cleared before the argument checks, so a caller sees 0 on any error return.
    if (alpha)
        *alpha = 0;
    if (!values || !alpha)
        return -2;
    if (n == 0)
        return -1;
    bool have_best = false;
    double best = 0;
    // Each of the 18 alphas replays the whole series on a fresh smoother; only the forecasts are
    // scored, so the significance passed to init does not affect the result.
    for (int a = 0; a < grid_size; a++) {
        oxlo_single_smoothing s;
        oxlo_single_smoothing_init(&s, grid_value(a), 0.05f);
        double score = 0;
        for (uint32_t i = 0; i < n; i++) {
            double f, c;
            // add returns 0 for the first value, so that value is left out of the score.
            if (oxlo_single_smoothing_add(&s, values[i], &f, &c))
                score += (f - values[i]) * (f - values[i]);
        }
        if (better(have_best, best, score)) {
            have_best = true;
            best = score;
            *alpha = grid_value(a);
        }
    }
    return 0;
}

int oxlo_double_smoothing_init(oxlo_double_smoothing *des, double alpha, double beta, float significance)
{
    if (!des)
        return -1;
    std::memset(des, 0, sizeof(*des));
    des->alpha = alpha;
    des->beta = beta;
    des->z = z_factor(significance);
    return 0;
}

int oxlo_double_smoothing_add(oxlo_double_smoothing *des, double value, double *forecast, double *confidence)
{
    set_outputs(forecast, 0, confidence, 0);
    if (!des)
        return 0;
    // First value: the level becomes the value and the trend starts at 0.
    int stepped = des->count > 0;
    double smoothed = value;
    if (stepped) {
        smoothed = des->alpha * value + (1 - des->alpha) * (des->level + des->trend);
        // The trend uses the level from before this step, so it must be updated before level is
        // overwritten below.
        des->trend = des->beta * (smoothed - des->level) + (1 - des->beta) * des->trend;
    } else {
        des->trend = 0;
    }
    double e = (value - smoothed) * (value - smoothed);
    double c = confidence_step(e, des->count, des->count + 1, des->z, des->sum_square_error,
                               des->next_sum_square_error, des->block_counter);
    des->level = smoothed;
    des->last_value = value;
    des->count++;
    set_outputs(forecast, smoothed, confidence, stepped ? c : 0);
    return stepped;
}

// alpha, beta and z are kept across a reset.
void oxlo_double_smoothing_reset(oxlo_double_smoothing *des)
{
    if (!des)
        return;
    des->count = 0;
    des->block_counter = 0;
    des->sum_square_error = des->next_sum_square_error = 0;
    des->level = des->trend = des->last_value = 0;
}

int oxlo_double_smoothing_fit(const double *values, uint32_t n, float *alpha, float *beta)
{
    if (alpha)
        *alpha = 0;
    if (beta)
        *beta = 0;
    if (!values || !alpha || !beta)
        return -2;
    if (n == 0)
        return -1;
    bool have_best = false;
    double best = 0;
    // Beta is the outer loop, so among equal scores the pair with the larger beta, and then the
    // larger alpha, is kept; the fit runs 18 x 18 = 324 full replays.
    for (int b = 0; b < grid_size; b++) {
        for (int a = 0; a < grid_size; a++) {
            oxlo_double_smoothing s;
            oxlo_double_smoothing_init(&s, grid_value(a), grid_value(b), 0.05f);
            double score = 0;
            for (uint32_t i = 0; i < n; i++) {
                double f, c;
                if (oxlo_double_smoothing_add(&s, values[i], &f, &c))
                    score += (f - values[i]) * (f - values[i]);
            }
            if (better(have_best, best, score)) {
                have_best = true;
                best = score;
                *alpha = grid_value(a);
                *beta = grid_value(b);
            }
        }
    }
    return 0;
}

} // extern "C"
