#pragma once
// The image cell of a plain document window: shows the current object drawn
// by the drawing layer, fitted and centred with its overlay, or the counts
// of what the document holds while nothing is shown.
#include "document/DocumentFrame.h"
#include "document/Observer.h"

#include <QWidget>

class CQuorvantisDoc;

class CPlainImageView : public QWidget, public IDocumentView, public CObserver
{
    Q_OBJECT
public:
    explicit CPlainImageView(CQuorvantisDoc* document, QWidget* parent = nullptr);
    ~CPlainImageView() override;

    Kind GetViewKind() const override { return Kind::Image; }
    CCollectionObject* GetShownObject() const override { return object; }
    void SetObject(CCollectionObject* object) override;

    void Update(IObserver* sender, unsigned hint, void* data) override;

    // What the cell shows while it has no image.
    QString StatusText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CQuorvantisDoc* document;
    CCollectionObject* object = nullptr;
};
