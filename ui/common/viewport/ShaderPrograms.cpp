// Building shader programs from the shader files among the resources.
#include <QOpenGLShaderProgram>

#include "common/viewport/renderSkeleton.h"
#include "core/misc/log.h"

// Compiles both stages and links them, stopping at the first failure with a warning in the log.
// The program stays the caller's in either case, and shaders added before a failure remain
// attached to it.
bool prepareShaderProgram(QOpenGLShaderProgram* program, const QString& vertexFile, const QString& fragmentFile) {
    if (!program) return false;
    // Named arrays keep the bytes alive for the constData() pointers used in the warnings.
    const QByteArray vs = vertexFile.toUtf8(), fs = fragmentFile.toUtf8();
    if (!program->addShaderFromSourceFile(QOpenGLShader::Vertex, vertexFile)) {
        logWarning("vertex shader prepareShaderProgram(): %s: %s", vs.constData(), program->log().toUtf8().constData());
        return false;
    }
    if (!program->addShaderFromSourceFile(QOpenGLShader::Fragment, fragmentFile)) {
        logWarning("fragment shader prepareShaderProgram(): %s: %s", fs.constData(),
                   program->log().toUtf8().constData());
        return false;
    }
    if (!program->link()) {
        logWarning("link shader program: %s, %s: %s", vs.constData(), fs.constData(),
                   program->log().toUtf8().constData());
        return false;
    }
    // Linking can succeed and still produce messages, so these are logged as a note only.
    const QString log = program->log();
    if (!log.isEmpty()) logNote("link shader %s", log.toUtf8().constData());
    return true;
}
