export function RatedView() {
  return <div className="h-full" data-view="rated" />;
}
