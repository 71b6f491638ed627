// An IPv4 address field of four octet boxes; a '.' moves on to the next box.
#pragma once

#include <QWidget>

#include <cstdint>

class QLineEdit;

class CIpAddressEdit : public QWidget {
    Q_OBJECT
public:
    explicit CIpAddressEdit(QWidget *parent = nullptr);

    // First octet in the high byte; a blank box counts as 0.
    uint32_t address() const;
    void setAddress(uint32_t address);
    QLineEdit *octet(int i) const { return m_octets[i]; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *m_octets[4];
};
