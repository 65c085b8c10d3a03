// The CPU core's image energy and its derivative over the joint values.
#include <cmath>
#include <exception>
#include <string>

#include "core/buffer/GaussImageBuffer.h"
#include "core/camera/Camera.h"
#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/tracking/CpuCore.h"

namespace {

// Derivative factor of a scale that grows as 2 to the power of the joint value.
constexpr float LN2 = 0.6931472f;
// Pairs farther apart than exp(-20) contribute nothing.
constexpr float LARGEST_EXPONENT = 20.0f;
constexpr int32_t FAILED_VIEW_CODE = 65083;
constexpr float SIZE_FACTOR_FLOOR = 0.1f;
constexpr int ERROR_LEVEL = 1;

using Vec4 = ProxyProjection::Vec4;

// Scales the first vector and adds the second, so the argument order decides which one the factor
// applies to.
Vec4 axpy(const Vec4& a, float s, const Vec4& b) {
    return {a[0] * s + b[0], a[1] * s + b[1], a[2] * s + b[2], a[3] * s + b[3]};
}
Vec4 scaled(const Vec4& a, float s) { return {a[0] * s, a[1] * s, a[2] * s, a[3] * s}; }

} // namespace

// ------------------------------------------------------------------ projection

void ProxyProjection::project(const Camera& camera, const SkeletonState& s) {
    state = &s;
    const CamMat4& M = camera.getProjection();
    // The negated depth row serves the quotient rule in computeDerivatives: the derivative of x =
    // X / w is (row0 - x * row2) / w.
    negRow2 = {-M(2, 0), -M(2, 1), -M(2, 2), 0};
    row0 = {M(0, 0), M(0, 1), M(0, 2), 0};
    row1 = {M(1, 0), M(1, 1), M(1, 2), 0};
    focal = camera.getFocalLength();
    const auto& ps = s.getProxyState();
    const size_t n = ps.position.size();
    projected.resize(n);
    depths.resize(n);
    jacobians.resize(n);
    // Resetting these flags is what forces the Jacobians to be rebuilt for the new camera; the old
    // ones remain in the resized array.
    computed.assign(n, 0);
    derivativeRanges.assign(n, {0, 0});
    derivatives.clear();
    derivativeJoints.clear();
    // Room for 15 joints per proxy on average. Longer chains still work and merely make the
    // vectors grow.
    derivatives.reserve(15 * n);
    derivativeJoints.reserve(15 * n);
    for (size_t i = 0; i < n; ++i) {
        const Float3& c = ps.position[i];
        float Q[4];
        for (int r = 0; r < 4; ++r) Q[r] = ((M(r, 0) * c[0] + M(r, 1) * c[1]) + M(r, 2) * c[2]) + M(r, 3);
        const float w = Q[2];
        const float x = Q[0] * (1.0f / w), y = Q[1] * (1.0f / w);
        const float sigma = (ps.variance[i] * focal) * (1.0f / w);
        projected[i] = {x, y, sigma, sigma * sigma};
        depths[i] = w;
    }
    // Camera depth is in world units already.
    depthRow = {M(2, 0), M(2, 1), M(2, 2), 0};
}

void ProxyProjection::getJacobian(uint32_t proxy, float out[16]) {
    if (!computed[proxy]) computeDerivatives(proxy);
    for (size_t r = 0; r < 4; ++r)
        for (size_t c = 0; c < 4; ++c) out[r * 4 + c] = jacobians[proxy][r][c];
}

// The range is half-open and indexes derivatives and derivativeJoints alike. It holds indices
// because both vectors may reallocate when another proxy is computed.
void ProxyProjection::getDerivativeRange(uint32_t proxy, int32_t& first, int32_t& end) {
    if (!computed[proxy]) computeDerivatives(proxy);
    first = derivativeRanges[proxy].first;
    end = derivativeRanges[proxy].second;
}

// Builds the two halves of the chain rule for one proxy: the Jacobian of its projection, and how
// its centre and size move with each joint from its own up to the root. Calling it again for the
// same proxy would append a second chain, which is why the getters test the flag first.
void ProxyProjection::computeDerivatives(uint32_t a) {
    VELLIM_CHECK(state->isValid());
    const Skeleton& skel = *state->getRawSkeleton();
    const float x = projected[a][0], y = projected[a][1], sigma = projected[a][2];
    const float iota = 1.0f / depths[a];
    std::array<Vec4, 4>& J = jacobians[a];
    J[0] = scaled(axpy(negRow2, x, row0), iota);
    J[1] = scaled(axpy(negRow2, y, row1), iota);
    J[2] = scaled(scaled(negRow2, sigma), iota);
    // d sigma / d variance: sigma is variance x focal / depth.
    J[2][3] = focal * iota;
    J[3] = depthRow;

    const int32_t first = int32_t(derivatives.size());
    const auto& ps = state->getProxyState();
    const Float3& c = ps.position[a];
    const float variance = ps.variance[a];
    const auto& joints = state->joints;
    int32_t j = skel.proxies[a].jointIndex;
    while (j != -1) {
        derivativeJoints.push_back(j);
        const Joint& rec = skel.joints[size_t(j)];
        Vec4 d{0, 0, 0, 0};
        if (rec.type == 'v') {
            // The variance carries the factor max(0.1, value + 1) of this joint:
            // d variance / d value = variance / (value + 1), 0 on the floor.
            const float f = 1.0f + state->jointParameters[size_t(j)];
            // At a joint value of 0.25 a variance of 50 gives 50 / 1.25 = 40, the size without
            // this joint's factor.
            if (f > SIZE_FACTOR_FLOOR) d[3] = variance / f;
        } else {
            const Float3& o = joints.jointPositions[size_t(j)];
            const Float3& e = joints.globalAxes[size_t(j)];
            // The lever from the joint to the proxy centre, on which the rotation and scale
            // derivatives depend.
            const Float3 r{c[0] - o[0], c[1] - o[1], c[2] - o[2]};
            switch (joints.jointTypes[size_t(j)]) {
            // Axis cross lever, per radian: around (0, 0, 1) a proxy at (100, 0, 0) moves along
            // (0, 100, 0).
            case 'r': d = {e[1] * r[2] - e[2] * r[1], e[2] * r[0] - e[0] * r[2], e[0] * r[1] - e[1] * r[0], 0}; break;
            case 's': d = {r[0] * LN2, r[1] * LN2, r[2] * LN2, 0}; break;
            case 't': d = {e[0], e[1], e[2], 0}; break;
            case 'v': break;
            default:
                // One bad record must not end the evaluation: its entry stays zero.
                logAtLevel(ERROR_LEVEL, "computing derivative of unknown joint type is hard");
                break;
            }
        }
        // Pushed even when zero, so that this vector stays parallel to derivativeJoints.
        derivatives.push_back(d);
        j = rec.parent;
    }
    derivativeRanges[a] = {first, int32_t(derivatives.size())};
    computed[a] = 1;
}

// ------------------------------------------------------------------ pair energy

bool CpuCore::computePairEnergy(const float* pp, float sp, const float* gp, float v, float weight, float similarity,
                                float maxY, float& energy, float* gradient) const {
    if (pp[0] < 0.0f || pp[0] > 1.0f || pp[1] < 0.0f || pp[1] > maxY) return false;
    const float dx = gp[0] - pp[0], dy = gp[1] - pp[1];
    const float l = sp * sp;
    const float m = float(1.0 / double(l + v));
    const float h = dx * dx + dy * dy;
    const float r = float(2.0 * double(h) * double(m));
    if (r > LARGEST_EXPONENT) return false;
    const float t = parameters.usePreciseMode ? std::exp(-r) : histogramFastExp(-r);
    const float E = l * similarity * v * m * t * weight;
    energy = E;
    if (gradient) {
        // Moving the proxy changes the exponent by 4m times the offset. For a positive energy this
        // points towards the Gaussian, for a negative one away from it.
        const float q = (m * 4.0f) * E;
        gradient[0] = q * dx;
        gradient[1] = q * dy;
        const float B = float(double(l) * (2.0 * double(h)) * double(m) * double(m));
        const float D = m * l - B;
        // Derivative by sigma, which enters through l both in the size factor and in the exponent.
        // At zero distance with l equal to v, D is 0.5 and the result is energy / sigma.
        gradient[2] = float(double(D - 1.0f) * -2.0 * double(E) / double(sp));
        // The depth does not appear in the energy, but the slot is still read by the chain rule in
        // computeEnergy.
        gradient[3] = 0.0f;
    }
    return true;
}

// ------------------------------------------------------------------ energy

float CpuCore::computeEnergy(uint32_t polyOrder, bool /*multiPose*/, const TimedStates& poses) {
    if (viewData.empty() || simBuffers.size() != viewData.size()) return 0.0f;
    const SkeletonState* shared = nullptr;
    // With order 0 a single pose, the one nearest to the first view's timestamp, serves all views.
    // Otherwise each view looks up its own exact timestamp below.
    if (polyOrder == 0) {
        const int64_t T = findNearestTimestamp(viewData[0].image->getTimestamp(), poseIndex, poses);
        auto it = poses.find({T, int32_t(poseIndex)});
        if (it == poses.end()) {
            for (const auto& e : poses) logNote("other timestamps: (%zd, %d)", ssize_t(e.first.first), e.first.second);
            logNote("timestamp: %zd, poseIndex: %u", poses.empty() ? ssize_t(0) : ssize_t(poses.begin()->first.first),
                    poseIndex);
            return 0.0f;
        }
        shared = it->second.state.get();
    }

    const size_t V = viewData.size();
    std::vector<float>& viewEnergy = viewEnergy_;
    viewEnergy.assign(V, 0.0f);
    std::vector<std::vector<float>>& viewGradient = viewGradient_;
    viewGradient.resize(V);
    for (auto& g : viewGradient) g.clear();
    std::vector<uint8_t>& skipped = skipped_;
    skipped.assign(V, 0);
    std::string failure;
    bool failed = false;
    ProxyProjection& projection = projection_;
    std::vector<float>&acc = acc_, &neg = neg_, &self = self_;
    std::vector<Vec4>& proxyGradient = proxyGradient_;

    for (size_t vi = 0; vi < V; ++vi) {
        try {
            const SimilarityBuffer& S = *simBuffers[vi];
            const GaussImageBuffer& G = *S.gaussImage;
            VELLIM_CHECK(S.getVideoFrame().camera == viewData[vi].image->getVideoFrame().camera);
            const SkeletonState* state = shared;
            if (polyOrder != 0) {
                auto it = poses.find({S.getTimestamp(), int32_t(poseIndex)});
                if (it == poses.end()) {
                    // A view without a pose at its time adds neither energy nor gradient.
                    skipped[vi] = 1;
                    continue;
                }
                state = it->second.state.get();
            }
            const Camera& camera = *viewData[vi].camera;
            projection.project(camera, *state);
            const std::vector<float>& weights = G.weights;
            const size_t numGauss = G.gaussians.size();
            acc.assign(numGauss, 0.0f);
            neg.assign(numGauss, 0.0f);
            self.resize(numGauss);
            // The energy of a perfect match: similarity 1, zero distance and equal size, where l v
            // / (l + v) is v / 2. It limits how much positive energy one Gaussian can collect, so
            // piling more proxies on it gains nothing.
            for (size_t g = 0; g < numGauss; ++g) self[g] = (G.gaussians[g][3] * 0.5f) * weights[g];
            const float maxY = camera.getImageAspect();
            const size_t numProxies = state->getNumProxies();

            // The entries are checked against the count read once per view
            // (the state does not change within it): a call per entry into
            // the skeleton state cost a few percent of the whole energy. The
            // check's text names the count's source as it always has.
            for (const SimilarityEntry& sim : S.positiveSimilarities) {
                if (!(sim.gauss3 < numProxies))
                    vellimCheckFailed("sim.gauss3 < state->getNumProxies()", __FILE__, __LINE__);
                VELLIM_CHECK(sim.gauss2 < numGauss);
                const Vec4& p = projection.projected[sim.gauss3];
                const auto& g = G.gaussians[sim.gauss2];
                float realPairEnergy = 0.0f;
                if (computePairEnergy(p.data(), p[2], g.data(), g[3], weights[sim.gauss2], sim.value, maxY,
                                      realPairEnergy, nullptr)) {
                    VELLIM_CHECK(realPairEnergy >= 0.0f);
                    acc[sim.gauss2] += realPairEnergy;
                }
            }

            proxyGradient.assign(numProxies, Vec4{0, 0, 0, 0});
            for (const SimilarityEntry& sim : S.groupSimilarities) {
                const uint32_t g = sim.gauss2;
                VELLIM_CHECK(g < numGauss);
                // Once a Gaussian is at its limit, further positive overlap no longer changes the
                // energy, so those pairs give no gradient. Negative similarities are not limited
                // and pass regardless.
                if (!(self[g] > acc[g] || sim.value < 0.0f)) continue;
                if (!(sim.gauss3 < numProxies))
                    vellimCheckFailed("sim.gauss3 < state->getNumProxies()", __FILE__, __LINE__);
                const Vec4& p = projection.projected[sim.gauss3];
                const auto& gs = G.gaussians[g];
                float E = 0.0f;
                float grad[4];
                if (!computePairEnergy(p.data(), p[2], gs.data(), gs[3], weights[g], sim.value, maxY, E, grad))
                    continue;
                Vec4& pg = proxyGradient[sim.gauss3];
                for (size_t k = 0; k < 4; ++k) pg[k] += grad[k];
                // Only negative energy is added here; positive pairs of this list contribute their
                // gradient, while the positive energy comes from the first pass.
                if (E < 0.0f) neg[g] += E;
            }

            std::vector<float>& jg = viewGradient[vi];
            jg.assign(state->jointParameters.size(), 0.0f);
            float Jm[16];
            for (uint32_t p = 0; p < numProxies; ++p) {
                const Vec4& gr = proxyGradient[p];
                projection.getJacobian(p, Jm);
                Vec4 c;
                for (size_t k = 0; k < 4; ++k)
                    c[k] = Jm[12 + k] * gr[3] + ((Jm[k] * gr[0] + Jm[4 + k] * gr[1]) + Jm[8 + k] * gr[2]);
                int32_t first = 0, end = 0;
                projection.getDerivativeRange(p, first, end);
                for (int32_t i = first; i < end; ++i) {
                    const Vec4& d = projection.derivatives[size_t(i)];
                    // Proxies sharing an ancestor joint add to the same entry, so a joint collects
                    // the pull of the whole branch below it.
                    jg[size_t(projection.derivativeJoints[size_t(i)])] += (d[0] * c[0] + d[2] * c[2]) + (d[1] * c[1] + d[3] * c[3]);
                }
            }

            float sum = 0.0f;
            // The limit applies to the positive part alone: with self 0.0002, acc 0.0003 and neg
            // -0.00005 the Gaussian adds 0.00015.
            for (size_t g = 0; g < numGauss; ++g) sum = (sum + std::min(acc[g], self[g])) + neg[g];
            viewEnergy[vi] = sum;
        } catch (const std::exception& e) {
            // The other views still count; the failure is reported at the end.
            failure = e.what();
            failed = true;
        }
    }
    // Thrown before jointGradients is touched, so the previous gradients remain. If several views
    // failed, the message is that of the last one.
    if (failed) throw VellimException(FAILED_VIEW_CODE, failure);

    const size_t n = skeletonState.jointParameters.size();
    // One block of n joint values per timestamp, laid out one after the other: with n = 40,
    // timestamp index 2 occupies entries 80 to 119. Views with the same index add into the same
    // block.
    jointGradients.assign(n * timestamps.size(), 0.0f);
    for (size_t vi = 0; vi < V; ++vi) {
        auto fit = timestampToTimestampIndex.find(viewData[vi].image->getTimestamp());
        VELLIM_CHECK(fit != timestampToTimestampIndex.end());
        if (skipped[vi]) continue;
        const size_t base = n * size_t(fit->second);
        const std::vector<float>& jg = viewGradient[vi];
        for (size_t j = 0; j < n && j < jg.size(); ++j) jointGradients[base + j] += jg[j];
    }
    float total = 0.0f;
    for (float e : viewEnergy) total += e;
    return total;
}
