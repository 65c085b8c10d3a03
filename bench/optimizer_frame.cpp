// One optimiser frame (the retargeting settings: 50 to 100 iterations,
// convergence 1) of the 70-joint humanoid (66 dofs) with 40 MARKER_3D
// markers, through the graph: ports, receivers, timed states and stopwatches.
// Beside it, in the same run:
//   (a) a bare loop of the same per-iteration work (pose update, marker
//       energy, chain-rule gradient, adaptive step) without any of that
//       machinery: target per iteration <= 2x;
//   (b) one dense Gauss-Newton step of the same 120 residuals (J from the
//       same point derivatives, J^T J + lambda I by LDLT): target frame <= 8x.
// Each prints the marker RMS it reaches.
#include <benchmark/benchmark.h>

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "core/buffer/PoseBuffer.h"
#include "core/graph/Emitter.h"
#include "core/graph/Receiver.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonBuffer.h"
#include "core/skeleton/SkeletonMath.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "MarkerScenario.h"
#include "opt/markeropt/MarkerOptimizeeNode.h"
#include "opt/optimizer/LsOptimizer.h"

namespace {

using benchmarkers::Scenario;

using Clock = std::chrono::steady_clock;

// The start comes first: swapped arguments give a negative time. The double count keeps fractions
// of a microsecond.
double micros(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); }

// The optimiser as the retargeting set-up builds it, fed through its ports.
struct Rig {
    // The sources are declared before the nodes and the receiver connected to them, so reverse
    // destruction takes down out, term and opt while the emitters still exist.
    EmitterNode<SkeletonBuffer> skeletons{"skeletons"};
    EmitterNode<PoseBuffer> poses{"poses"};
    EmitterNode<MarkerBuffer> markerSource{"markers"};
    ls_optimizer opt;
    MarkerOptimizeeNode term;
    receiver<PoseBuffer> out{"out"};
    int64_t t = 0;

    explicit Rig(const Scenario& s) {
        opt.setName("optimizer retarget");
        opt.setCacheSize("pose", 1);
        skeletons.setCacheSize("emitter", 2);
        poses.setCacheSize("emitter", 2);
        markerSource.setCacheSize("emitter", 2);
        connectNodes(&opt, "skeleton", &skeletons, "emitter");
        connectNodes(&opt, "initpose", &poses, "emitter");
        connectNodes(&term, "marker", &markerSource, "emitter");
        // out is the end of the chain: frame() pulls on it to get the pose from the optimiser, so
        // the solve is asked for from this end and not started by adding buffers.
        connectReceiverDirectly(&out, &opt, "pose");
        opt.addOptimizee(&term);
        opt.setMinIterations(50);
        opt.setMaxIterations(100);
        opt.setConvergence(1);
        // The skeleton is handed over once, at time 0, and frame() leaves its cache alone. Poses
        // and markers are replaced on each call.
        skeletons.emitter.addBuffer(std::make_shared<SkeletonBuffer>(s.skel, 0));
    }
    // Feeds the same start pose and markers under a new time and returns the solved pose, or an
    // empty vector if nothing arrived. Repeated calls therefore pose the same problem, which lets
    // their times be averaged.
    std::vector<float> frame(const Scenario& s) {
        // The time must move on before the buffers are made, since both carry it and the pull asks
        // for exactly this time: 20000 on the first call, 40000 on the second.
        t += 20000;
        poses.emitter.clearCache();
        markerSource.emitter.clearCache();
        poses.addBuffer(std::make_shared<PoseBuffer>(s.start, t, 10000));
        markerSource.addBuffer(std::make_shared<MarkerBuffer>(s.markers, t));
        out.pull(t, t);
        return out.data.empty() ? std::vector<float>() : out.data.back()->pose;
    }
};

// The per-iteration work of the optimiser written out plainly.
struct BareLoop {
    // Held by reference, as the state takes the skeleton's raw pointer, so the scenario must
    // outlive this object.
    const Scenario& s;
    SkeletonState state;
    std::vector<float> params, gradient, previous, stepScale;

    explicit BareLoop(const Scenario& sc) : s(sc), state(sc.skel.get()) {}

    // Starts again from s.start with fresh step scales, so repeated runs do identical work. The
    // solved pose stays in params, where the caller reads it for the RMS.
    void run(int iterations) {
        const size_t n = s.start.size();
        params = s.start;
        gradient.assign(n, 0.0f);
        previous.assign(n, 0.0f);
        stepScale.assign(n, 0.015f);
        const float k3 = 1e-7f;
        for (int it = 0; it < iterations; ++it) {
            // Must come before the marker loop: the global transforms and pointDerivative read the
            // joints from this state, which has to match the current params.
            state.update(params);
            std::fill(gradient.begin(), gradient.end(), 0.0f);
            float energy = 0.0f;
            for (const Marker& m : s.markers) {
                const Float3 P = skelmath::transformPoint(state.joints.globalTransforms[size_t(m.joint)], m.offset);
                const Float3 D = skelmath::sub(P, m.target);
                const float r2 = skelmath::dot(D, D);
                energy -= 0.5f * r2 * m.weight * k3;
                // The derivative of the negative energy above with respect to P. It points from
                // the marker towards its target, which is why the step below adds the gradient.
                const Float3 G = skelmath::scale(D, -m.weight * k3);
                // Walks from the marker's joint up to the root, whose parent is negative. Joints
                // off this chain do not move the marker and get no gradient from it.
                for (int j = m.joint; j >= 0; j = s.skel->joints[size_t(j)].parent) {
                    const Joint& joint = s.skel->joints[size_t(j)];
                    if (joint.influences.empty()) continue;
                    const float g = skelmath::dot(pointDerivative(state, j, P), G);
                    // Adds rather than assigns, because several markers, and several joints
                    // sharing a dof, contribute to the same entry.
                    for (const Influence& inf : joint.influences) gradient[size_t(inf.dof)] += g * inf.weight;
                }
            }
            // Nothing else reads the energy, so without this the compiler could drop its
            // computation and the loop would be timed with less work.
            benchmark::DoNotOptimize(energy);
            for (size_t i = 0; i < n; ++i) {
                const float g = gradient[i], p = previous[i];
                float& f = stepScale[i];
                // The first iteration has no previous gradient, so it steps with the initial 0.015
                // unchanged.
                if (it > 0) {
                    // An unchanged sign grows the scale by 1.6. A flip means the step overshot and
                    // shrinks it, more so if the gradient grew: p = 2, g = -4 gives 0.6 * 0.5 =
                    // 0.3. There |g| > |p|, so the division is never by zero.
                    if (p * g >= 0) f *= 1.6f;
                    else f *= std::fabs(g) > std::fabs(p) ? 0.6f * std::fabs(p / g) : 0.6f;
                    // Caps the change of a dof at 0.01 per iteration: g = 0.05 with f = 1 lowers f
                    // to 0.2.
                    if (std::fabs(g) * f > 0.01f) f = 0.01f / std::fabs(g);
                    f = std::min(1.0f, std::max(1e-7f, f));
                }
                previous[i] = g;
                params[i] += g * f;
            }
        }
    }
};

// One Gauss-Newton step on the 120 marker residuals.
std::vector<float> gaussNewtonStep(const Scenario& s, SkeletonState& state) {
    const int n = s.skel->getNumDofs();
    const int rows = int(s.markers.size()) * 3;
    state.update(s.start);
    Eigen::MatrixXd J = Eigen::MatrixXd::Zero(rows, n);
    Eigen::VectorXd r(rows);
    for (size_t k = 0; k < s.markers.size(); ++k) {
        const Marker& m = s.markers[k];
        const Float3 P = skelmath::transformPoint(state.joints.globalTransforms[size_t(m.joint)], m.offset);
        // Marker k fills rows 3k to 3k + 2, the same layout as J below: marker 2, component 1 is
        // row 7.
        for (int c = 0; c < 3; ++c) r[int(3 * k) + c] = double(P[size_t(c)] - m.target[size_t(c)]);
        for (int j = m.joint; j >= 0; j = s.skel->joints[size_t(j)].parent) {
            const Joint& joint = s.skel->joints[size_t(j)];
            if (joint.influences.empty()) continue;
            const Float3 d = pointDerivative(state, j, P);
            for (const Influence& inf : joint.influences)
                for (int c = 0; c < 3; ++c) J(int(3 * k) + c, inf.dof) += double(inf.weight * d[size_t(c)]);
        }
    }
    Eigen::MatrixXd A = J.transpose() * J;
    // The damping keeps the matrix positive definite even if a dof moves no marker and its column
    // of J is zero.
    A.diagonal().array() += 1e-3;
    // The residual is position minus target, so the minus sign makes delta reduce it.
    const Eigen::VectorXd delta = A.ldlt().solve(-J.transpose() * r);
    std::vector<float> p = s.start;
    for (int i = 0; i < n; ++i) p[size_t(i)] += float(delta[i]);
    return p;
}

void BM_OptimizerFrame(benchmark::State& state) {
    const Scenario s;
    Rig rig(s);
    std::vector<float> result;
    for (auto _ : state) {
        result = rig.frame(s);
        benchmark::DoNotOptimize(result.data());
    }
    // Read after the loop, so it is the count of the last frame solved. The bare loop runs the
    // same number, which makes the two per-iteration times comparable.
    const int iterations = rig.opt.lastIterations;

    // The peers, timed here on the same core.
    const int reps = 20;
    auto t0 = Clock::now();
    for (int r = 0; r < reps; ++r) result = rig.frame(s);
    const double frameUs = micros(t0, Clock::now()) / reps;
    // Built before the clock restarts, so that setting up the skeleton state is not charged to the
    // loop.
    BareLoop bare(s);
    t0 = Clock::now();
    for (int r = 0; r < reps; ++r) bare.run(iterations);
    const double bareUs = micros(t0, Clock::now()) / reps;
    SkeletonState gnState(s.skel.get());
    std::vector<float> gn;
    t0 = Clock::now();
    // Ten times as many repetitions, 200, steady the average of this single step; the division
    // below uses the same count.
    for (int r = 0; r < reps * 10; ++r) gn = gaussNewtonStep(s, gnState);
    const double gnUs = micros(t0, Clock::now()) / (reps * 10);

    const double perIteration = frameUs / iterations, barePerIteration = bareUs / iterations;
    state.counters["iterations"] = iterations;
    state.counters["frame_us"] = frameUs;
    state.counters["ratioPerIterationToBare"] = perIteration / barePerIteration;
    state.counters["ratioFrameToGaussNewtonStep"] = frameUs / gnUs;
    std::printf("optimizer frame: %d iterations, %.1f us (%.2f us per iteration), marker RMS %.3f -> %.3f mm\n",
                iterations, frameUs, perIteration, s.rms(s.start), s.rms(result));
    std::printf("bare loop:       %.2f us per iteration (ratio %.2f, target <= 2), marker RMS %.3f mm\n",
                barePerIteration, perIteration / barePerIteration, s.rms(bare.params));
    std::printf("Gauss-Newton:    %.1f us per step (frame / step %.2f, target <= 8), marker RMS %.3f mm\n", gnUs,
                frameUs / gnUs, s.rms(gn));
}
// No iteration count is fixed, so the library may call the function several times while it finds
// one, and the lines are printed on each call.
BENCHMARK(BM_OptimizerFrame)->Unit(benchmark::kMicrosecond);

} // namespace
