import { useEffect, useLayoutEffect, useRef, useState } from 'react'
import { NavLink, Outlet, useLocation, useNavigationType } from 'react-router'
import { Cpu, DollarSign, Download, Shield, Sparkles, User } from 'lucide-react'
import { useAppProgress } from '../state/AppProgressProvider.jsx'
import { useConfig } from '../state/ConfigProvider.jsx'
import { focusPageHeading, kPageHeadingId } from './focus.js'
import { useBareScrollRegion } from './scroll_region.js'

// Looked up with the exact path name: "/review/" is not "/review".
export const pageTitles = {
  '/': 'Profile Setup',
  '/connect': 'Connect Email',
  '/building': 'Build Kelvane',
  '/review': 'Review Emails',
  '/processing': 'Processing',
  '/done': 'Your Kelvane',
  '/earnings': 'Earnings',
  '/improve': 'Improve Kelvane',
}

// Whether a sidebar entry is a live link. It only greys the entry: it does not guard the route,
// so a page may still navigate there.
export function isRouteEnabled(path, { profile, connectedAccounts, buildComplete, kelvaneResult }) {
  switch (path) {
    case '/':
    case '/done':
      return true
    case '/connect':
      return profile !== null
    case '/review':
      return connectedAccounts.length > 0 && buildComplete === true
    case '/earnings':
      return kelvaneResult !== null
    default:
      return false
  }
}

const asText = (value) => (typeof value === 'string' ? value : '')

function Initial({ name }) {
  const first = Array.from(asText(name))[0] ?? ''
  return (
    <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-[var(--color-navy)] text-sm font-semibold text-white">
      {first.toUpperCase()}
    </span>
  )
}

const kRow = 'flex items-center gap-3 rounded-2xl px-3 py-2 text-sm'

function NavEntry({ to, end = false, live, mark, label, badge }) {
  const content = (
    <>
      {mark}
      <span>{label}</span>
      {badge && (
        <span className="ml-auto rounded-full bg-[var(--color-bg)] px-2 py-0.5 text-[10px] font-semibold text-[var(--color-text-muted)]">
          {badge}
        </span>
      )}
    </>
  )
  if (!live) {
    return (
      <div aria-disabled="true" className={`${kRow} cursor-not-allowed font-medium text-[var(--color-text-muted)] opacity-40`}>
        {content}
      </div>
    )
  }
  return (
    <NavLink
      to={to}
      end={end}
      className={({ isActive }) =>
        `${kRow} ${isActive ? 'bg-[var(--color-sage-dim)] font-semibold' : 'font-medium hover:bg-[var(--color-surface-hover)]'}`
      }
    >
      {content}
    </NavLink>
  )
}

// The number is drawn for the eye only; the link is named by its label.
function StepMark({ number, live }) {
  return (
    <span
      aria-hidden="true"
      className={`flex h-5 w-5 shrink-0 items-center justify-center rounded-full text-[10px] font-bold text-white ${
        live ? 'bg-[var(--color-navy)]' : 'bg-[var(--color-text-muted)]'
      }`}
    >
      {number}
    </span>
  )
}

// The frame of every page: sidebar with brand, navigation and footer; header; scrolling content.
export default function AppLayout() {
  const progress = useAppProgress()
  const { config } = useConfig()
  const { pathname } = useLocation()
  const { profile } = progress
  const live = (path) => isRouteEnabled(path, progress)
  const orgName = config?.org_name || 'Vestriel'
  const orgSubtitle = config?.org_subtitle || 'Knowledge Kelvane Builder'

  // The control that led to another page went with the old page, so focus goes to the new
  // page's title. A replacing redirect (a stale address at start) is no move of the user's.
  const navigationType = useNavigationType()
  const shownPath = useRef(pathname)
  useEffect(() => {
    if (shownPath.current === pathname) return
    shownPath.current = pathname
    if (navigationType !== 'REPLACE') focusPageHeading()
  }, [pathname, navigationType])

  // Every page opens at its top, not where the page before was scrolled to; before the first
  // frame of the new page is drawn.
  const [content, setContent] = useState(null)
  useLayoutEffect(() => {
    content?.scrollTo(0, 0)
  }, [content, pathname])
  const bare = useBareScrollRegion(content)

  return (
    <div className="flex h-screen overflow-hidden">
      <aside className="flex w-64 shrink-0 flex-col border-r border-[var(--color-border)] bg-[var(--color-surface)]">
        <div className="flex items-center gap-3 border-b border-[var(--color-border)] p-4">
          <Shield size={28} className="shrink-0 text-[var(--color-primary)]" />
          <div className="min-w-0">
            <div className="text-lg font-bold">{orgName}</div>
            <div className="text-xs text-[var(--color-text-muted)]">{orgSubtitle}</div>
          </div>
        </div>

        <nav aria-label="Main" className="flex flex-1 flex-col gap-1 overflow-y-auto p-3">
          <NavEntry to="/" end live mark={<User size={20} />} label="Profile" />
          <div className={`${kRow} font-medium`}>
            <Cpu size={20} />
            <span>Build</span>
          </div>
          <div className="ml-5 flex flex-col gap-1 border-l border-[var(--color-border)] pl-2">
            <NavEntry to="/connect" live={live('/connect')} mark={<StepMark number={1} live={live('/connect')} />} label="Connect" />
            <NavEntry to="/review" live={live('/review')} mark={<StepMark number={2} live={live('/review')} />} label="Review" />
          </div>
          <NavEntry to="/done" live mark={<Download size={20} />} label="Your Kelvane" />
          <NavEntry to="/earnings" live={live('/earnings')} mark={<DollarSign size={20} />} label="Earnings" />
          <NavEntry to="/improve" live={live('/improve')} mark={<Sparkles size={20} />} label="Improve" badge="BETA" />
        </nav>

        <footer className="border-t border-[var(--color-border)] p-4">
          {profile ? (
            <div className="flex items-center gap-3">
              <Initial name={profile.name} />
              <div className="min-w-0">
                <div className="truncate text-sm">{asText(profile.name)}</div>
                <div className="truncate text-xs text-[var(--color-text-muted)]">{asText(profile.email)}</div>
              </div>
            </div>
          ) : (
            <p className="m-0 text-xs text-[var(--color-text-muted)]">v0.2.0 -- Knowledge Kelvane Builder</p>
          )}
        </footer>
      </aside>

      <div className="flex min-w-0 flex-1 flex-col">
        <header className="flex h-14 shrink-0 items-center justify-between border-b border-[var(--color-border)] bg-[var(--color-surface)] px-6">
          {/* Focused by script only, so it takes no focus ring. */}
          <h1 id={kPageHeadingId} tabIndex={-1} className="m-0 text-lg font-semibold focus:outline-none">
            {pageTitles[pathname] ?? 'Vestriel'}
          </h1>
          {profile && <Initial name={profile.name} />}
        </header>
        {/* Named by the page's title; it takes focus only while it scrolls without a control. */}
        <main
          ref={setContent}
          aria-labelledby={kPageHeadingId}
          tabIndex={bare ? 0 : undefined}
          className="flex-1 overflow-y-auto p-6"
        >
          <Outlet />
        </main>
      </div>
    </div>
  )
}
