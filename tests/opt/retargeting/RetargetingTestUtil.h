#pragma once
#include "testpaths.h"
// Shared pieces of the retargeting tests: the store's singleton made fresh for
// every test, small skeletons, and mapping files written into a temporary folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "opt/retargeting/Retargeting.h"

namespace rtest {

// Every test starts from a store that has never been used.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        Retargeting::destroyInstance();
        store = Retargeting::instance();
        char tmpl[] = "/tmp/orvanti_retargeting_XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        ASSERT_NE(made, nullptr);
        dir = made;
    }
    void TearDown() override {
        Retargeting::destroyInstance();
        std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir;
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    void writeFile(const std::string& name, const std::string& text) const {
        std::ofstream f(path(name), std::ios::binary);
        f << text;
    }
    static std::string readFile(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

    Retargeting* store = nullptr;
    std::string dir;
};

// Hips -> Spine -> LeftArm, one ball joint each, 100 mm apart upwards.
inline std::shared_ptr<Skeleton> makeArmChain() {
    auto s = std::make_shared<Skeleton>();
    int j = skeltest::addBallJoint(*s, "Hips", -1, {0, 1000, 0});
    j = skeltest::addBallJoint(*s, "Spine", j, {0, 100, 0});
    skeltest::addBallJoint(*s, "LeftArm", j, {0, 100, 0});
    s->finalize();
    return s;
}

struct JointSpec {
    std::string name;
    std::string parent; // empty: root
    Float3 offset;
    bool scale;         // the joint carries a scale record "<name>Scale"
};

// Ball joints (with their scale records) offset by `factor` times the given offsets.
inline std::shared_ptr<Skeleton> build(const std::vector<JointSpec>& joints, float factor) {
    auto s = std::make_shared<Skeleton>();
    std::map<std::string, int> last;
    for (const JointSpec& j : joints) {
        const int parent = j.parent.empty() ? -1 : last.at(j.parent);
        const Float3 off{j.offset[0] * factor, j.offset[1] * factor, j.offset[2] * factor};
        int r = skeltest::addBallJoint(*s, j.name, parent, off);
        if (j.scale) r = skeltest::addJoint(*s, j.name + "Scale", r, 's', '-', {0, 0, 0}, true);
        last[j.name] = r;
    }
    s->finalize();
    return s;
}

inline std::vector<float> zeros(const Skeleton& s) { return std::vector<float>(size_t(s.getNumDofs()), 0.0f); }

inline std::shared_ptr<SkeletonState> stateOf(const std::shared_ptr<Skeleton>& s) {
    return std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(s));
}

// The CMU walk of the external data folder (tests skip when it is absent).
inline std::string cmuPath() { return std::string(ORVANTI_EXTERNAL_DATA) + "/bvh/cmu_01_01.bvh"; }


// A copy with every bone `factor` times longer and every joint and dof name prefixed.
inline std::shared_ptr<Skeleton> scaledRenamedCopy(const Skeleton& s, float factor, const std::string& prefix) {
    auto c = std::make_shared<Skeleton>(s);
    for (Joint& j : c->joints) {
        for (float& v : j.offset) v *= factor;
        for (float& v : j.restPosition) v *= factor;
        j.setName(prefix + j.getName());
    }
    for (int d = 0; d < c->getNumDofs(); ++d) c->setDofName(d, prefix + c->getDofName(d));
    c->finalize();
    return c;
}

} // namespace rtest
