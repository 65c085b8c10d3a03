#pragma once
// The widget tests' common headers: the application's set plus GoogleTest and QTest.
#include "../ui/pch.h"
#include <gtest/gtest.h>
#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
